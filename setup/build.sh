#!/bin/sh
# build.sh PACKAGE CERT KEY OUTDIR: signs the release files of the staged package and
# builds OUTDIR/Setup.exe (one for 32- and 64-bit Windows) from them, signed too;
# verifies every signature.
set -e
here=$(cd "$(dirname "$0")" && pwd)
package=$(cd "$1" && pwd) out=$4
for f in "$2" "$3"; do
  [ -f "$f" ] || { echo "setup: $f is missing (the co-installer's build makes it)" >&2; exit 1; }
done
# Absolute: makensis runs the uninstaller's signing command from the script's folder.
cert=$(realpath "$2") key=$(realpath "$3")
version=$(tr -d ' \r\n' < "$here/../VERSION")
mkdir -p "$out"
out=$(cd "$out" && pwd)
stage="$out/setup-files"
rm -rf "$stage"
cp -r "$package" "$stage"
# Test programs and the virtual DAC stay out of what a user installs.
find "$stage" \( -iname 'asiohost.exe' -o -iname 'asioprobe.exe' -o -iname 'asiostatus.exe' \
  -o -iname '*virtualdac*' -o -iname '*.debug' \) -exec rm -f {} +
# The driver catalogs come signed from the build; a stale one is caught here: each names
# its INF by its SHA-1 hash (hex, UTF-16).
for inf in "$stage"/Driver/*.inf "$stage"/DriverXP/*.inf; do
  cat="${inf%.*}.cat"
  [ -f "$cat" ] || { echo "setup: $cat is missing" >&2; exit 1; }
  od -An -tx1 -v "$cat" | tr -d ' \n' | grep -q "$(sha1sum "$inf" | cut -c1-40 | tr a-f A-F | tr -d '\n' | iconv -t utf-16le | od -An -tx1 -v | tr -d ' \n')" ||
    { echo "setup: $cat does not name $inf" >&2; exit 1; }
done
# The installer writes these files (the x64 folder only on 64-bit Windows; DLLs so that
# one in use is replaced at the next restart); the uninstaller deletes exactly these
# files and folders, never a folder by wildcard: a copy of it run elsewhere must not
# empty that folder.
{
  (cd "$stage" && find . -type d | sort) | while read -r d; do
    rel=${d#.}; rel=${rel#/}; win=$(printf '%s' "$rel" | sed 's|/|\\|g')
    case "$rel" in x64|x64/*) echo '  ${If} ${RunningX64}' ;; esac
    echo "  SetOutPath \"\$INSTDIR${win:+\\$win}\""
    (cd "$stage/$rel" && find . -maxdepth 1 -type f | sort) | while read -r f; do
      f=${f#./}
      case "$f" in
        *.dll|*.DLL) echo "  !insertmacro InstallDll \"$stage/${rel:+$rel/}$f\" \"\$INSTDIR\\${win:+$win\\}$f\"" ;;
        *) echo "  File \"$stage/${rel:+$rel/}$f\"" ;;
      esac
    done
    case "$rel" in x64|x64/*) echo '  ${EndIf}' ;; esac
  done
} > "$out/install-files.nsh"
{
  (cd "$stage" && find . -type f | sort) | sed 's|^\./||; s|/|\\|g' | while read -r f; do
    echo "  Delete /REBOOTOK \"\$INSTDIR\\$f\""
    case "$f" in *.dll|*.DLL) echo "  Delete /REBOOTOK \"\$INSTDIR\\$f.new\"" ;; esac
  done
  (cd "$stage" && find . -mindepth 1 -type d | sort -r) | sed 's|^\./||; s|/|\\|g; s|.*|  RMDir /REBOOTOK "$INSTDIR\\&"|'
} > "$out/installed-files.nsh"
signed=""
for f in $(find "$stage" -type f \( -iname '*.exe' -o -iname '*.dll' -o -iname '*.cat' \) | sort); do
  case "$f" in *.cat) signed="$signed $f"; continue ;; esac  # signed by the build
  sh "$here/sign.sh" "$cert" "$key" "$f"
  signed="$signed $f"
done
rm -f "$out/Setup-x86.exe"
makensis -V2 -DVERSION="$version" -DINSTALL_NSH="$out/install-files.nsh" -DOUT_FILE="$out/Setup.exe" \
  -DFILES_NSH="$out/installed-files.nsh" -DSIGN_CMD="sh $here/sign.sh $cert $key" "$here/Setup.nsi"
sh "$here/sign.sh" "$cert" "$key" "$out/Setup.exe"
for f in $signed "$out/Setup.exe"; do
  osslsigncode verify -CAfile "$cert" -in "$f" > "$out/verify.log" 2>&1 ||
    { cat "$out/verify.log" >&2; echo "setup: signature of $f does not verify" >&2; exit 1; }
  echo "signed and verified: ${f#$out/}"
done
echo "setup: $out/Setup.exe ($(stat -c %s "$out/Setup.exe") bytes, 32- and 64-bit Windows), version $version"
