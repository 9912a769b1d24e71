#!/bin/bash
# fwpack's keys and signatures with a real peer, Debian's minisign: a key pair and a signature
# made by minisign verify with fwpack, one made by fwpack verify with minisign, and a flipped
# byte anywhere in the package, the signature, the trusted comment or the key is refused by
# both. Usage: signature_interop_test.sh FWPACK
set -u
fwpack=$1
status=0
fail() { echo "FAIL: $*"; status=1; }
command -v minisign >/dev/null || { echo "FAIL: minisign is not installed (make deps)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c 3000 /dev/urandom >uImage
"$fwpack" create fw.bin --project K5PROJECT --user 2.00 --date 2026-12-09 uImage >/dev/null || fail "create"

fwpack_accepts() { "$fwpack" verify "$1" --pubkey "$2" >/dev/null 2>&1; }
minisign_accepts() { minisign -Vm "$1" -p "$2" >/dev/null 2>&1; }

# minisign's key and signature, fwpack's check.
minisign -G -W -p peer.pub -s peer.key </dev/null >/dev/null || fail "minisign -G -W"
cp fw.bin by-peer.bin
minisign -Sm by-peer.bin -s peer.key </dev/null >/dev/null || fail "minisign -Sm"
fwpack_accepts by-peer.bin peer.pub || fail "fwpack does not accept minisign's signature"

# fwpack's key and signature, minisign's check (also a signature by minisign's secret key).
"$fwpack" keygen --key own.key --pubkey own.pub >/dev/null || fail "fwpack keygen"
[ "$(stat -c %a own.key)" = 600 ] || fail "the secret key is not mode 0600"
cp fw.bin by-fwpack.bin
"$fwpack" sign by-fwpack.bin --key own.key >/dev/null || fail "fwpack sign"
minisign_accepts by-fwpack.bin own.pub || fail "minisign does not accept fwpack's signature"
cp fw.bin by-fwpack-with-peer-key.bin
"$fwpack" sign by-fwpack-with-peer-key.bin --key peer.key --comment "release 2.00" >/dev/null || fail "sign with peer key"
minisign_accepts by-fwpack-with-peer-key.bin peer.pub || fail "minisign does not accept fwpack's signature by its key"
grep -qx 'trusted comment: release 2.00' by-fwpack-with-peer-key.bin.minisig || fail "the trusted comment"
fwpack_accepts by-fwpack.bin peer.pub && fail "fwpack accepts a signature by another key"
minisign_accepts by-fwpack.bin peer.pub && fail "minisign accepts a signature by another key"

# Key ids as minisign writes them: the key number in upper-case hex without leading zeros. One
# key in sixteen has a zero first digit; make keys until both tools have made one, and check
# that fwpack names every key as its comment does and as the key's bytes give it.
key_id_from_bytes() {
    local bytes
    bytes=$(sed -n 2p "$1" | base64 -d | od -An -tx1 -j2 -N8 | tr -d ' \n')
    local number=
    for i in 14 12 10 8 6 4 2 0; do number+=${bytes:$i:2}; done
    printf '%X' "0x$number"
}
short_ids=0
for i in $(seq 1 400); do
    rm -f id.pub id.key id.bin.minisig && cp fw.bin id.bin
    if [ $((i % 2)) = 0 ]; then
        minisign -G -W -p id.pub -s id.key </dev/null >/dev/null && minisign -Sm id.bin -s id.key </dev/null >/dev/null
    else
        "$fwpack" keygen --key id.key --pubkey id.pub >/dev/null && "$fwpack" sign id.bin --key id.key >/dev/null
    fi || { fail "key $i"; break; }
    id=$(key_id_from_bytes id.pub)
    [ "$(sed -n 1p id.pub)" = "untrusted comment: minisign public key $id" ] || { fail "key $i: comment, not $id"; break; }
    "$fwpack" verify id.bin --pubkey id.pub 2>&1 | grep -q "^fwpack: signed with key $id;" || { fail "key $i: not named $id"; break; }
    [ ${#id} -lt 16 ] && short_ids=$((short_ids + 1))
    [ $short_ids -ge 4 ] && [ $i -ge 40 ] && break
done
[ $short_ids -ge 1 ] || fail "no key id with a leading zero came up"

# flip_base64_char FILE LINE: one character of a base64 line (the 20th) replaced by another.
flip_base64_char() {
    local line
    line=$(sed -n "${2}p" "$1")
    local c=${line:19:1}
    local other=A
    [ "$c" = A ] && other=B
    sed -i "${2}s/^\(.\{19\}\)./\1$other/" "$1"
}

for signed in by-peer by-fwpack; do
    key=peer.pub
    [ $signed = by-fwpack ] && key=own.pub
    for flip in package reserved-byte signature trusted-comment global-signature key; do
        rm -rf case && mkdir case
        cp $signed.bin $signed.bin.minisig $key case/
        case $flip in
        package) printf '\x5a' | dd of=case/$signed.bin bs=1 seek=1000 conv=notrunc status=none ;;
        reserved-byte) printf '\x01' | dd of=case/$signed.bin bs=1 seek=60 conv=notrunc status=none ;;
        signature) flip_base64_char case/$signed.bin.minisig 2 ;;
        trusted-comment) sed -i '3s/timestamp/tImestamp/' case/$signed.bin.minisig ;;
        global-signature) flip_base64_char case/$signed.bin.minisig 4 ;;
        key) flip_base64_char case/$key 2 ;;
        esac
        fwpack_accepts case/$signed.bin case/$key && fail "$signed, $flip flipped: fwpack accepts it"
        minisign_accepts case/$signed.bin case/$key && fail "$signed, $flip flipped: minisign accepts it"
    done
done
[ $status -eq 0 ] && echo "signatures: both ways between fwpack and minisign, every flip refused by both"
exit $status
