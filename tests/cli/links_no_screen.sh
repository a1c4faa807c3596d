#!/bin/sh
# The programs that work without a screen load nothing of the screen side of Qt: neither their
# own ELF NEEDED entries nor anything those bring in (ldd) name Qt Gui or Qt Widgets, while Qt
# Core does appear (so that an unreadable file cannot pass).
# Usage: links_no_screen.sh PROGRAM...
status=0
for program in "$@"; do
    if ! needed=$(objdump -p "$program" 2>&1 | grep NEEDED); then
        echo "FAIL: cannot read the dynamic section of $program: $needed"
        status=1
        continue
    fi
    if ! echo "$needed" | grep -q 'libQt6Core\.so'; then
        echo "FAIL: $program does not name libQt6Core: $needed"
        status=1
    fi
    if echo "$needed" | grep -E 'libQt6(Gui|Widgets|OpenGL|Charts)'; then
        echo "FAIL: $program links the screen side of Qt (above)"
        status=1
    fi
    if ! loaded=$(ldd "$program" 2>&1); then
        echo "FAIL: ldd $program: $loaded"
        status=1
    elif echo "$loaded" | grep -E 'libQt6(Gui|Widgets|OpenGL|Charts)'; then
        echo "FAIL: $program brings in the screen side of Qt (above)"
        status=1
    fi
    [ "$status" -eq 0 ] && echo "ok: $program"
done
exit $status
