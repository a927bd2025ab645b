// A page of the control panel: a set of the main dialog's skin elements plus this object,
// which acts on them by name through its host. Pages are heap objects owned by the main
// dialog, rebuilt with every page build, and never destroyed while one of their calls runs
// (the dialog defers rebuilds until its page calls have returned).
#pragma once

#include "Object.h"
#include "PageHost.h"

class CPPage : public CObject {
  DECLARE_DYNAMIC(CPPage)

 public:
  explicit CPPage(CPageHost* host) : m_host(host) {}
  // Builds the page's view once, right after construction; returns 1.
  virtual int Init() = 0;

 protected:
  CPageHost& Host() const { return *m_host; }
  CPageHost* m_host;  // not owned, never null
};
