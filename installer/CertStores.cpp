#include "CertStores.h"

#include <windows.h>
#include <wincrypt.h>

namespace tess::installer {

namespace {

class CCertificate {
 public:
  explicit CCertificate(const std::string& der)
      : m_cert(CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                            static_cast<DWORD>(der.size()))) {}
  ~CCertificate() {
    if (m_cert) CertFreeCertificateContext(m_cert);
  }
  CCertificate(const CCertificate&) = delete;
  CCertificate& operator=(const CCertificate&) = delete;
  PCCERT_CONTEXT get() const { return m_cert; }

 private:
  PCCERT_CONTEXT m_cert;
};

// The store's registry location itself, where the certificate tool adds it: a system
// store opened whole is a collection that may show copies from elsewhere (policy,
// enterprise) which this install neither added nor may remove.
class CStore {
 public:
  CStore(const char* name, DWORD flags)
      : m_store(CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_A, 0, 0,
                              CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_OPEN_EXISTING_FLAG | flags, name)) {}
  ~CStore() {
    if (m_store) CertCloseStore(m_store, 0);
  }
  CStore(const CStore&) = delete;
  CStore& operator=(const CStore&) = delete;
  HCERTSTORE get() const { return m_store; }

 private:
  HCERTSTORE m_store;
};

}  // namespace

std::optional<bool> machineStoreHolds(const char* store, const std::string& der) {
  CCertificate cert(der);
  if (!cert.get()) return std::nullopt;
  CStore opened(store, CERT_STORE_READONLY_FLAG);
  if (!opened.get()) {
    // A store that does not exist yet holds nothing.
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return false;
    return std::nullopt;
  }
  PCCERT_CONTEXT found =
      CertFindCertificateInStore(opened.get(), X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert.get(), nullptr);
  if (!found) return false;
  CertFreeCertificateContext(found);
  return true;
}

bool removeFromMachineStore(const char* store, const std::string& der) {
  CCertificate cert(der);
  if (!cert.get()) return false;
  CStore opened(store, 0);
  if (!opened.get()) return GetLastError() == ERROR_FILE_NOT_FOUND;
  bool ok = true;
  // Every copy equal to ours (a store may hold duplicates).
  for (;;) {
    PCCERT_CONTEXT found =
        CertFindCertificateInStore(opened.get(), X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert.get(), nullptr);
    if (!found) break;
    // Deleting frees the context, also on failure.
    if (!CertDeleteCertificateFromStore(found)) {
      ok = false;
      break;
    }
  }
  return ok;
}

}  // namespace tess::installer
