#!/bin/sh
# End-to-end test of Setup.exe, the way a user runs it, in a fresh private Wine prefix:
# silent install, what it wrote, a host streaming through the installed driver, silent
# install over it with the control panel running, uninstall and nothing left behind, a
# second uninstall, an install over a leftover key, then all again as Windows 10.
#   setup_e2e.sh SETUP_DIR WIN64_BUILD CERT [PREFIX]
# Setup.exe is a 32-bit program, as on Windows: it runs in the x86 lane's Wine (a 64-bit
# prefix with its 32-bit side, tools/x86), in PREFIX (default SETUP_DIR/e2e-prefix, made
# anew), or, started by the lane (X86_WINE set), in the lane's prefix.
set -u
setupdir=$(cd "$1" && pwd) win64=$(cd "$2" && pwd) cert=$(realpath "$3")
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${X86_WINE:-}" ]; then
  prefix=${4:-$setupdir/e2e-prefix}
  rm -rf "$prefix"
  exec env X86_BIND="$win64 $setupdir" "$here/../../tools/x86/run.sh" "$prefix" --script "$0" "$setupdir" "$win64" "$cert"
fi
prefix=$WINEPREFIX
# x64 programs (reg, winecfg, asiohost, the x64 panel) and x86 ones (the setup, the uninstaller).
wine() { "$X64_WINE" "$@"; }
wine32() { "$X86_WINE" "$@"; }
# As Windows 7, where the co-installer registers the kernel-streaming variant; with the
# policies key every Windows has (a fresh Wine prefix has none).
wine winecfg -v win7 >/dev/null 2>&1
wine reg add 'HKLM\Software\Policies\Microsoft\Windows' /f >/dev/null 2>&1

failed=0 passed=0
check() {  # check "what" command...
  what=$1; shift
  if "$@" >/dev/null 2>&1; then passed=$((passed + 1)); echo "  ok    $what"
  else failed=$((failed + 1)); echo "  FAIL  $what"; fi
}
# regval KEY NAME [/reg:32]: the value's data as reg.exe prints it, or nothing.
regval() {
  wine reg query "$1" /v "$2" ${3:-} 2>/dev/null | tr -d '\r' |
    awk -v n="$2" 'index($0, "    " n "    REG_") == 1 {
      sub(/^    /, ""); $0 = substr($0, length(n) + 5); sub(/^REG_[A-Z_]+    /, ""); print; exit }'
}
is() { [ "$(regval "$1" "$2" ${4:-})" = "$3" ]; }
nokey() { ! wine reg query "$1" ${2:-} >/dev/null 2>&1; }
novalue() { [ -z "$(regval "$1" "$2" ${3:-})" ]; }
hasvalue() { [ -n "$(regval "$1" "$2" ${3:-})" ]; }
# waitfor SECONDS command...: polls until the command succeeds.
waitfor() {
  limit=$1; shift; i=0
  while ! "$@" >/dev/null 2>&1; do
    i=$((i + 1)); [ "$i" -gt $((limit * 4)) ] && return 1; sleep 0.25
  done
}
now_ms() { date +%s%3N; }

pkey='HKLM\SOFTWARE\Tessaline\Tessaline USB 2'
ukey='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tessaline USB 2'
asiokey='HKLM\Software\ASIO\Tessaline USB 2'
runkey='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
ucpl='HKCU\Software\ASIO\Tessaline USB 2'
winroot="C:\\Program Files\\Tessaline\\Tessaline USB 2"
root="$prefix/drive_c/Program Files/Tessaline/Tessaline USB 2"
shortcut="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tessaline USB 2"
task="$prefix/drive_c/windows/system32/tasks/Tessaline USB 2 Control Panel"
signkey='HKLM\Software\Policies\Microsoft\Windows\DeviceInstall\Settings'
# Staged driver packages: INFs in the Windows inf folder with the packages' install sections.
staged() { grep -lis -e '^\[TessUAD2\]' -e '^\[TUad2iAP\]' "$prefix/drive_c/windows/inf/"*.inf; }
# Class keys of in-process servers in the install folder, in one registry view.
classkeys() {
  rm -f "$setupdir/e2e-clsid.reg"
  wine reg export 'HKLM\Software\Classes\CLSID' "$(wine winepath -w "$setupdir/e2e-clsid.reg" | tr -d '\r')" ${1:-} /y >/dev/null 2>&1
  iconv -f utf-16 -t utf-8 "$setupdir/e2e-clsid.reg" 2>/dev/null | tr -d '\r' | grep -ci '^@=".*Tessaline USB 2\\\\'
}
classkeys_are() { [ "$(classkeys)" = "$1" ] && [ "$(classkeys /reg:32)" = "$1" ]; }
# The file the registered class of the ASIO driver names, as reg.exe prints it.
registered_server() {
  wine reg query "HKCR\\CLSID\\$(regval "$asiokey" CLSID)\\InprocServer32" /ve | tr -d '\r'
}
lists_driver() { wine "$asiohost" list | grep -q 'Tessaline USB 2'; }
thumb=$(openssl x509 -in "$cert" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
trusted() { wine reg query "HKLM\\Software\\Microsoft\\SystemCertificates\\$1\\Certificates\\$thumb" >/dev/null 2>&1; }
untrusted() { ! trusted "$1"; }
asiohost="$win64/asiohost/asiohost.exe"
# The setup installs no virtual DAC: for the checks that stream, the build's copy is put
# beside the installed x64 drivers and panel (the seam loads it from there only), then
# taken away before the uninstall.
vdac_in() { cp "$win64/virtualdac/TessalineVirtualDac.dll" "$root/x64/"; }
vdac_out() { rm -f "$root/x64/TessalineVirtualDac.dll"; }

echo "== Setup.exe /S ($(stat -c %s "$setupdir/Setup.exe") bytes)"
t0=$(now_ms); wine32 "$setupdir/Setup.exe" /S; rc=$?; t1=$(now_ms)
echo "  install took $((t1 - t0)) ms, exit status $rc"
check "setup exits 0" [ "$rc" -eq 0 ]
missing=$(cd "$setupdir/setup-files" && find . -type f | while read -r f; do [ -f "$root/$f" ] || echo "$f"; done)
check "every package file is installed${missing:+ (missing: $missing)}" [ -z "$missing" ]
check "uninstaller installed" [ -f "$root/Uninstall.exe" ]
check "the uninstaller is signed with the package certificate" osslsigncode verify -CAfile "$cert" -in "$root/Uninstall.exe"
for view in "" /reg:32; do
  check "package key InstallPath $view" is "$pkey" InstallPath "$winroot\\" "$view"
  check "package key CoInstallFlags (no restart when silent) $view" is "$pkey" CoInstallFlags 0xf "$view"
  check "package key AsioDllFileName $view" is "$pkey" AsioDllFileName TessalineUsbAudioDevice2ASIO.dll "$view"
  check "package key AsioWDllFileName $view" is "$pkey" AsioWDllFileName TessalineUsbAudioDevice2ASIOW.dll "$view"
  check "package key AcplExecFileName $view" is "$pkey" AcplExecFileName TessalineUsbAudioDevice2ACPLUI.exe "$view"
  for pp in PlayRecPP AsioDrvPP RmtCtrlPP; do check "package key $pp $view" is "$pkey" $pp 0x1 "$view"; done
done
check "CoInstallStatus is 80" is "$pkey" CoInstallStatus 0x50
check "ASIOCPL is the package folder" is "$ucpl" ASIOCPL "$winroot\\"
check "uninstall entry names the product" is "$ukey" DisplayName "Tessaline USB 2"
check "uninstall entry has the quiet uninstall command" is "$ukey" QuietUninstallString "\"$winroot\\Uninstall.exe\" /S"
check "Start-menu entry" [ -f "$shortcut/Tessaline USB 2 Control Panel.lnk" ]
# Windows 7 has UAC: a logon task, no Run value. Wine keeps the task's registration
# info only (not its trigger, principal or command): its author is what can be read.
check "autostart is a logon task" sh -c "iconv -f utf-8 -t utf-8 '$task' | grep -q '<Author>Tessaline</Author>'"
check "no Run value where UAC exists" novalue "$runkey" "Tessaline USB 2 Control Panel"
check "the signing policy is set while installed" is "$signkey" AllSigningEqual 0x1
check "both packages are staged" [ "$(staged | wc -l)" -eq 2 ]
check "one class key per registry view" classkeys_are 1
check "certificate trusted in the machine root store" waitfor 30 trusted ROOT
check "certificate trusted in the machine trusted-publisher store" waitfor 30 trusted TrustedPublisher
check "the ASIO driver is registered" waitfor 30 hasvalue "$asiokey" CLSID
check "asiohost list finds the installed driver" lists_driver
check "the registered server is the installed x64 driver" sh -c \
  "printf '%s' '$(registered_server)' | grep -qiF 'Tessaline USB 2\\x64\\TessalineUsbAudioDevice2ASIO.dll'"
echo "== asiohost check through the installed driver, virtual DAC"
check "the setup installed no virtual DAC" [ -z "$(find "$root" -iname '*virtualdac*')" ]
vdac_in
env TESSALINE_VIRTUAL_DEVICE=1 "$X64_WINE" "$asiohost" check -d "Tessaline USB 2" > "$setupdir/e2e-check.txt" 2>&1
rc=$?; tr -d '\r' < "$setupdir/e2e-check.txt" | tail -1
check "asiohost check passes through the installed driver" [ "$rc" -eq 0 ]
env TESSALINE_VIRTUAL_DEVICE=1 "$X64_WINE" "$root/x64/TessalineUsbAudioDevice2ACPLUI.exe" >/dev/null 2>&1 &
panel=$!
check "the installed control panel shows its window" waitfor 60 \
  xdotool search --onlyvisible --name "Tessaline USB Audio Control Panel2"
echo "== Setup.exe /S over the install, the control panel running"
wine32 "$setupdir/Setup.exe" /S; rc=$?
check "setup over an install exits 0" [ "$rc" -eq 0 ]
check "the running control panel was closed by its exit command first" waitfor 10 sh -c "! kill -0 $panel"
kill "$panel" 2>/dev/null
check "install over an install leaves one class key per registry view" classkeys_are 1
check "and stages no package twice" [ "$(staged | wc -l)" -eq 2 ]
check "ASIOCPL survives the reinstall" is "$ucpl" ASIOCPL "$winroot\\"
vdac_out

# A copy of the uninstaller in a folder of the user's, beside a file of theirs.
scratch="$setupdir/e2e-scratch"
rm -rf "$scratch"; mkdir -p "$scratch"
cp "$root/Uninstall.exe" "$scratch/Uninstall.exe"
echo "the user's own file" > "$scratch/notes.txt"
echo "== Uninstall.exe /S"
t0=$(now_ms); wine32 "$root/Uninstall.exe" /S; rc=$?
# The uninstaller runs from a temporary copy; it is done when its entry is gone.
waitfor 180 nokey "$ukey"; gone=$?; t1=$(now_ms)
echo "  uninstall took $((t1 - t0)) ms, exit status $rc"
check "uninstall finishes" [ "$gone" -eq 0 ]
check "no installed file remains" [ ! -e "$root" ]
check "no Tessaline folder remains" [ ! -e "$prefix/drive_c/Program Files/Tessaline" ]
check "package key removed (64-bit view)" nokey 'HKLM\SOFTWARE\Tessaline'
check "package key removed (32-bit view)" nokey 'HKLM\SOFTWARE\Tessaline' /reg:32
check "ASIOCPL removed" novalue "$ucpl" ASIOCPL
check "ASIO registration removed" nokey "$asiokey"
check "autostart value removed" novalue "$runkey" "Tessaline USB 2 Control Panel"
check "logon task removed" [ ! -e "$task" ]
check "the signing policy is as before the install (absent)" nokey 'HKLM\Software\Policies\Microsoft\Windows\DeviceInstall'
check "no staged driver package" [ -z "$(staged)" ]
check "no class key left in either registry view" classkeys_are 0
check "the certificate this install added is gone from the root store" untrusted ROOT
check "and from the trusted-publisher store" untrusted TrustedPublisher
check "Start-menu entry removed" [ ! -e "$shortcut" ]

echo "== a second uninstall, from a copy of the uninstaller in another folder"
wine32 "$scratch/Uninstall.exe" /S; rc=$?
check "a second uninstall exits 0" [ "$rc" -eq 0 ]
check "it deletes nothing that it did not install" waitfor 30 sh -c \
  "[ ! -e '$scratch/Uninstall.exe' ] && [ -f '$scratch/notes.txt' ]"
check "and leaves no package key" nokey 'HKLM\SOFTWARE\Tessaline'

echo "== install over a leftover package key"
wine reg add "$pkey" /v CoInstallStatus /t REG_DWORD /d 80 /f >/dev/null 2>&1
wine reg add "$pkey" /v InstallPath /t REG_SZ /d 'C:\nowhere\' /f >/dev/null 2>&1
wine32 "$setupdir/Setup.exe" /S; rc=$?
check "setup over a leftover key exits 0" [ "$rc" -eq 0 ]
check "InstallPath rewritten" is "$pkey" InstallPath "$winroot\\"
check "CoInstallStatus is 80 again" is "$pkey" CoInstallStatus 0x50
check "the driver is registered again" waitfor 30 hasvalue "$asiokey" CLSID
wine32 "$root/Uninstall.exe" /S; waitfor 180 nokey "$ukey"

echo "== as Windows 10: the Core Audio variant"
wine winecfg -v win10 >/dev/null 2>&1
# A machine that had the policy on and the certificate trusted in Root before the install.
wine reg add "$signkey" /v AllSigningEqual /t REG_DWORD /d 1 /f >/dev/null 2>&1
wine32 "$setupdir/Setup.exe" /S; rc=$?
check "setup as Windows 10 exits 0" [ "$rc" -eq 0 ]
check "the driver is registered" waitfor 30 hasvalue "$asiokey" CLSID
check "the registered server is the installed x64 Core Audio driver" sh -c \
  "printf '%s' '$(registered_server)' | grep -qiF 'Tessaline USB 2\\x64\\TessalineUsbAudioDevice2ASIOW.dll'"
vdac_in
env TESSALINE_VIRTUAL_DEVICE=1 "$X64_WINE" "$asiohost" check -d "Tessaline USB 2" > "$setupdir/e2e-check-w.txt" 2>&1
rc=$?; tr -d '\r' < "$setupdir/e2e-check-w.txt" | tail -1
vdac_out
check "asiohost check passes through the installed Core Audio driver" [ "$rc" -eq 0 ]
wine32 "$root/Uninstall.exe" /S; waitfor 180 nokey "$ukey"; gone=$?
check "uninstall as Windows 10 finishes" [ "$gone" -eq 0 ]
check "the signing policy is as before the install (1)" is "$signkey" AllSigningEqual 0x1
check "ASIO registration removed" nokey "$asiokey"

echo "setup end-to-end: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
