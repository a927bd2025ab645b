// What the control panel keeps for itself between runs, per user, under HKEY_CURRENT_USER
// "Software\Tessaline\Tessaline USB 2\Control Panel" (the remote page's adapter, port and
// whether its server ran), and the folder the panel records in the ASIO settings key
// ("ASIOCPL") at each start so that the driver can start the panel for this user.
#pragma once

#include <cstdint>
#include <string>

namespace panelsettings {

inline constexpr char kKeyPath[] = "Software\\Tessaline\\Tessaline USB 2\\Control Panel";
inline constexpr char kValueRemoteAdapter[] = "RemoteAdapter";  // REG_SZ: the adapter's description
inline constexpr char kValueRemotePort[] = "RemotePort";        // REG_DWORD, 1..65535
inline constexpr char kValueRemoteServer[] = "RemoteServer";    // REG_DWORD, 1 when it ran

struct RemoteSetting {
  std::string adapter;  // empty: the first usable adapter
  uint16_t port = 0;    // 0: the default port
  bool serverRunning = false;
};

// Missing or malformed values read as their defaults.
RemoteSetting readRemote();
bool writeRemote(const RemoteSetting& setting);
// Removes the panel's key (tests, and nothing else of the user's).
void erase();

// Writes the folder of this program, ending in a separator, as "ASIOCPL" of the per-user ASIO
// settings key (created when missing). False when the folder cannot be told or written, or is
// too long for the driver to start the program from it.
bool recordProgramFolder();
// The folder recordProgramFolder writes, or empty.
std::string programFolder();

}  // namespace panelsettings
