#!/bin/sh
# brokerly-cmd refuses arguments that are not JSON by saying where they go
# wrong, never by repeating them: they may hold a secret.
#   arguments_test.sh BROKERLY_CMD
runner=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

secret=Qv7-Zr2_Xk9wPm4-Tj8sYd3_Nh6bLc5
check() {
    arguments=$1
    expected=$2
    HOME=$work XDG_CONFIG_HOME=$work/.config "$runner" save_settings "$arguments" >"$work/out" 2>"$work/err"
    status=$?
    [ "$status" = 2 ] || fail "exit status $status for $arguments"
    [ ! -s "$work/out" ] || fail "an answer for $arguments: $(cat "$work/out")"
    printf '%s\n' "$expected" | cmp -s - "$work/err" || fail "for $arguments: $(cat "$work/err")"
    ! grep -q "Tj8sYd3" "$work/err" || fail "the error repeats the secret"
}

check "{\"settings\":{\"secret\":\"$secret\"x}}" \
    "the arguments are not JSON: parse error at line 1, column 56: syntax error while parsing object - invalid literal; expected '}'"
check "{\"settings\":{\"secret\":\"$secret" \
    "the arguments are not JSON: parse error at line 1, column 55: syntax error while parsing value - invalid string: missing closing quote"
[ ! -e "$work/.config/com.brokerly.sync/settings.json" ] || fail "settings were saved"
echo ok
