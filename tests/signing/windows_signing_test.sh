#!/usr/bin/env bash
# Authenticode signatures as the Windows builds make them (scripts/sign-windows, given a PKCS#12
# file and a password file in WICKERLOOM_SIGNING_PFX and WICKERLOOM_SIGNING_PASSWORD_FILE), with
# a certificate authority and a code-signing certificate that openssl makes for the run:
#
#   1. each program given is signed in place and verified by osslsigncode against that authority
#      alone: SHA-256, signed by the run's certificate; a copy with one byte of its code changed
#      after signing fails the check. The programs are the ones the Windows end-to-end test runs
#      (it waits for this test), so that test shows a signed launcher and client install and run;
#   2. the script on a copy of the last program: without a certificate, with a wrong password,
#      without a password file, with a certificate file that is not there, with a timestamp server
#      that does not answer, each leaving the file as it was; with a timestamp server on 127.0.0.1
#      (openssl ts), a signature with a verified time stamp; over a signed file, one signature,
#      the new one;
#   3. the password never reaches a command line (every osslsigncode command line is recorded)
#      nor the script's output.
#
#   windows_signing_test.sh PROGRAM...
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 PROGRAM..." >&2
  exit 2
fi
programs=("$@")
sign_windows=$(cd "$(dirname "$0")/../.." && pwd)/scripts/sign-windows
signer_name="WickerLoom test code signing"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

work=$(mktemp -d)
timestamp_server=
finish() {
  [ -z "$timestamp_server" ] || kill "$timestamp_server" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

# --- the run's authority, its certificates, the PKCS#12 file, the time-stamp server --------------
pki=$work/pki
mkdir "$pki"
openssl_quietly() {
  openssl "$@" >"$pki/openssl.log" 2>&1 || { cat "$pki/openssl.log" >&2; fail "openssl $1"; }
}
openssl_quietly req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -keyout "$pki/ca.key" -out "$pki/ca.pem" -subj "/CN=WickerLoom throw-away code signing CA" \
  -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign
openssl_quietly req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
  -keyout "$pki/signer.key" -out "$pki/signer.csr" -subj "/CN=$signer_name"
printf '%s\n' basicConstraints=critical,CA:false keyUsage=critical,digitalSignature \
  extendedKeyUsage=codeSigning >"$pki/signer.ext"
openssl_quietly x509 -req -in "$pki/signer.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" \
  -CAcreateserial -days 2 -extfile "$pki/signer.ext" -out "$pki/signer.pem"
# A password file as a person writes one, ending in a line break.
password=$(openssl rand -hex 16)
printf '%s\n' "$password" >"$pki/password"
echo "not-$password" >"$pki/wrong-password"
openssl_quietly pkcs12 -export -inkey "$pki/signer.key" -in "$pki/signer.pem" \
  -certfile "$pki/ca.pem" -out "$pki/signer.p12" -passout "file:$pki/password"
# The time-stamp authority, from the same authority.
openssl_quietly req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
  -keyout "$pki/tsa.key" -out "$pki/tsa.csr" -subj "/CN=WickerLoom test time stamps"
printf '%s\n' basicConstraints=critical,CA:false keyUsage=critical,digitalSignature \
  extendedKeyUsage=critical,timeStamping >"$pki/tsa.ext"
openssl_quietly x509 -req -in "$pki/tsa.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" \
  -CAcreateserial -days 2 -extfile "$pki/tsa.ext" -out "$pki/tsa.pem"
echo 01 >"$pki/tsa.serial"
cat >"$pki/tsa.cnf" <<EOF
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = $pki/tsa.serial
signer_cert = $pki/tsa.pem
signer_key = $pki/tsa.key
certs = $pki/ca.pem
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
EOF
# Bounded, so that it ends even when this test is killed before it can stop it.
timeout 300 python3 "$(dirname "$0")/timestamp_server.py" "$pki/tsa.cnf" "$work/tsa-port" \
  2>"$work/tsa.log" &
timestamp_server=$!
for _ in $(seq 100); do
  [ -s "$work/tsa-port" ] || sleep 0.1
done
[ -s "$work/tsa-port" ] || { cat "$work/tsa.log" >&2; fail "the timestamp server did not start"; }
timestamp_url=http://127.0.0.1:$(cat "$work/tsa-port")/

# Every osslsigncode command line the script runs, as ps would show it.
real_osslsigncode=$(command -v osslsigncode) || fail "no osslsigncode (scripts/install-deps)"
mkdir "$work/bin"
cat >"$work/bin/osslsigncode" <<EOF
#!/bin/sh
printf '%s\n' "\$*" >>"$work/command-lines"
exec "$real_osslsigncode" "\$@"
EOF
chmod +x "$work/bin/osslsigncode"
export PATH="$work/bin:$PATH"

# scripts/sign-windows with only the settings given (VAR=VALUE...) and FILE; its output is kept
# in $work/outputs.
sign() {
  local file=$1
  shift
  env -u WICKERLOOM_SIGNING_PFX -u WICKERLOOM_SIGNING_PASSWORD_FILE \
    -u WICKERLOOM_SIGNING_TIMESTAMP_URL "$@" "$sign_windows" "$file" \
    >>"$work/outputs" 2>&1 </dev/null
}
signing=(WICKERLOOM_SIGNING_PFX="$pki/signer.p12" WICKERLOOM_SIGNING_PASSWORD_FILE="$pki/password")

# osslsigncode's check of FILE against the run's authority alone, into $work/verify.out. It says
# "Signature verification: ok" and, last, "Succeeded" only when the digest it computes is the
# signed one and the signer's chain ends at a trusted authority, and then exits with 0. A time
# stamp's own check is a line of its own ("Timestamp Server Signature verification: ok"): the
# verdict does not depend on it.
verify() {
  osslsigncode verify -CAfile "$pki/ca.pem" -TSA-CAfile "$pki/ca.pem" -in "$1" \
    >"$work/verify.out" 2>&1
}
verified() {
  local out=$work/verify.out
  verify "$1" || { cat "$out" >&2; fail "osslsigncode verify fails on $1"; }
  grep -qx 'Signature verification: ok' "$out" && [ "$(tail -n 1 "$out")" = Succeeded ] ||
    { cat "$out" >&2; fail "osslsigncode verify exits with 0 but does not say ok: $1"; }
  grep -Eq '^Message digest algorithm +: SHA256' "$out" ||
    { cat "$out" >&2; fail "not a SHA-256 signature: $1"; }
  grep -q "Subject: /CN=$signer_name\$" "$out" || { cat "$out" >&2; fail "another signer: $1"; }
  [ "$(grep -c '^Signature Index:' "$out")" -eq 1 ] ||
    { cat "$out" >&2; fail "more than one signature: $1"; }
}

# The certificate table of the PE header, where an Authenticode signature lives.
is_signed() {
  local size
  size=$(llvm-readobj-14 --file-headers "$1" | sed -n 's/^ *CertificateTableSize: //p')
  [ -n "$size" ] && [ "$((size))" -gt 0 ]
}

# The file offset of the middle of the code section (.text), far from the signature at the end.
code_offset() {
  local sections pointer size
  sections=$(llvm-readobj-14 --sections "$1")
  pointer=$(sed -n '/Name: \.text /,/PointerToRawData:/s/^ *PointerToRawData: //p' <<<"$sections")
  size=$(sed -n '/Name: \.text /,/RawDataSize:/s/^ *RawDataSize: //p' <<<"$sections")
  [ -n "$pointer" ] && [ -n "$size" ] || fail "no .text section in $1"
  echo $((pointer + size / 2))
}
flip_byte() {
  local byte
  byte=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
  # shellcheck disable=SC2059
  printf "\\$(printf '%03o' $((byte ^ 0xff)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

no_leftovers() {
  local left
  left=$(find "$(dirname "$1")" -maxdepth 1 -name '.signing.*')
  [ -z "$left" ] || fail "signing $1 left $left behind"
}

echo "== 1. the programs signed in place and verified against the run's authority"
for program in "${programs[@]}"; do
  name=$(basename "$program")
  sign "$program" "${signing[@]}" || { cat "$work/outputs" >&2; fail "could not sign $program"; }
  verified "$program"
  grep -E '^(Message digest algorithm|Signature verification)|^Succeeded$|Subject: /CN=' \
    "$work/verify.out" | awk '!seen[$0]++' | sed "s/^[[:space:]]*/   $name: /"

  tampered=$work/tampered-$name
  cp "$program" "$tampered"
  offset=$(code_offset "$tampered")
  flip_byte "$tampered" "$offset"
  [ "$(cmp -l "$program" "$tampered" | wc -l)" -eq 1 ] || fail "not one byte changed in $tampered"
  if verify "$tampered"; then
    cat "$work/verify.out" >&2
    fail "$name with byte $offset of its code changed after signing passes the check"
  fi
  grep -Eq '^Calculated message digest : .*MISMATCH' "$work/verify.out" ||
    { cat "$work/verify.out" >&2; fail "the changed $name fails for another reason"; }
  echo "   $name with byte $offset changed: $(tail -n 1 "$work/verify.out"), the digest differs"
done

echo "== 2. what the signing script does with each setting"
# The last program without a signature (step 1 signed it).
unsigned=$work/unsigned-$(basename "${programs[-1]}")
"$real_osslsigncode" remove-signature -in "${programs[-1]}" -out "$unsigned" >/dev/null
! is_signed "$unsigned" || fail "the signature was not removed from $unsigned"
signed_before=$work/signed-before.exe
cp "$unsigned" "$signed_before"
sign "$signed_before" "${signing[@]}" || fail "could not sign $signed_before"
# A port on 127.0.0.1 that nothing listens on.
closed_port=$(python3 -c '
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')

# what | from (unsigned or signed) | the script ends (ok or failed) | the file then (as it was,
# signed, or signed and time-stamped) | settings
cases=$(cat <<EOF
no certificate: nothing is signed|unsigned|ok|as it was|
a wrong password|unsigned|failed|as it was|WICKERLOOM_SIGNING_PFX=$pki/signer.p12 WICKERLOOM_SIGNING_PASSWORD_FILE=$pki/wrong-password
no password file named|unsigned|failed|as it was|WICKERLOOM_SIGNING_PFX=$pki/signer.p12
a certificate file that is not there|unsigned|failed|as it was|WICKERLOOM_SIGNING_PFX=$pki/missing.p12 WICKERLOOM_SIGNING_PASSWORD_FILE=$pki/password
a timestamp server that does not answer|unsigned|failed|as it was|${signing[*]} WICKERLOOM_SIGNING_TIMESTAMP_URL=http://127.0.0.1:$closed_port/
a timestamp server|unsigned|ok|signed and time-stamped|${signing[*]} WICKERLOOM_SIGNING_TIMESTAMP_URL=$timestamp_url
a file signed before, signed again|signed|ok|signed|${signing[*]}
EOF
)
while IFS='|' read -r what from ends after settings; do
  file=$work/case/$(basename "${programs[-1]}")
  rm -rf "$work/case"
  mkdir "$work/case"
  if [ "$from" = signed ]; then cp "$signed_before" "$file"; else cp "$unsigned" "$file"; fi
  cp "$file" "$work/before"
  read -ra environment <<<"$settings"
  status=ok
  sign "$file" "${environment[@]}" || status=failed
  [ "$status" = "$ends" ] || { tail -n 20 "$work/outputs" >&2; fail "$what: the script $status"; }
  if [ "$after" = "as it was" ]; then
    cmp -s "$file" "$work/before" || fail "$what: the file changed"
  else
    verified "$file"
    ! cmp -s "$file" "$work/before" || fail "$what: the signature is the old one"
    if [ "$after" = "signed and time-stamped" ]; then
      grep -qx 'Timestamp Server Signature verification: ok' "$work/verify.out" ||
        { cat "$work/verify.out" >&2; fail "$what: no verified time stamp"; }
    fi
  fi
  no_leftovers "$file"
  echo "   ok: $what: $status, the file $after"
done <<<"$cases"

echo "== 3. the password on no command line and in no output"
[ -s "$work/command-lines" ] || fail "no osslsigncode command line was recorded"
if grep -qF "$password" "$work/command-lines" "$work/outputs"; then
  fail "the password appears in: $(grep -lF "$password" "$work/command-lines" "$work/outputs")"
fi
echo "   $(wc -l <"$work/command-lines") osslsigncode command lines, none with the password"
grep -m 1 '^sign ' "$work/command-lines" | sed "s|$work|\$work|g; s/^/   e.g. osslsigncode /"
