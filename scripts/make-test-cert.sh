#!/usr/bin/env bash
# Makes a self-signed certificate and key for the local session server, unless
# they exist already.
#   make-test-cert.sh [DIR] [SUBJECT_ALT_NAMES] [expired]
# DIR defaults to tools/session-server/certs; the names default to
# "DNS:localhost,IP:127.0.0.1,IP:::1". Writes DIR/cert.pem and DIR/key.pem.
# With "expired" the certificate's validity ended the moment it began (for
# the client's tests of refused certificates).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${1:-$here/tools/session-server/certs}"
san="${2:-DNS:localhost,IP:127.0.0.1,IP:::1}"
expired="${3:-}"
cn="${san%%,*}"; cn="${cn#*:}"
mkdir -p "$dir"
# Several test processes may ask at once: one makes the pair, the others wait.
exec 9>"$dir/.lock"
flock 9
if [[ -s "$dir/cert.pem" && -s "$dir/key.pem" ]]; then
    exit 0
fi
umask 077
exts=(-addext "subjectAltName=$san"
      -addext "basicConstraints=critical,CA:TRUE"
      -addext "keyUsage=critical,digitalSignature,keyCertSign"
      -addext "extendedKeyUsage=serverAuth")
if [[ "$expired" == expired ]]; then
    # A validity of -1 days: not after lies a day before not before.
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$dir/key.pem.tmp" -out "$dir/req.csr.tmp" -subj "/CN=$cn" "${exts[@]}" >/dev/null 2>&1
    openssl x509 -req -in "$dir/req.csr.tmp" -signkey "$dir/key.pem.tmp" -days -1 -copy_extensions copy \
        -out "$dir/cert.pem.tmp" >/dev/null 2>&1
    rm -f "$dir/req.csr.tmp"
else
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$dir/key.pem.tmp" -out "$dir/cert.pem.tmp" -days 825 \
        -subj "/CN=$cn" "${exts[@]}" >/dev/null 2>&1
fi
chmod 644 "$dir/cert.pem.tmp"
mv "$dir/key.pem.tmp" "$dir/key.pem"
mv "$dir/cert.pem.tmp" "$dir/cert.pem"
echo "made test certificate $dir/cert.pem ($san)"
