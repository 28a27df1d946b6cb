#!/bin/bash
# The folders form one layering: cipher/ and platform/ at the bottom, the
# widget-free engine in client/, the window and its dialogs in client/ui/,
# and the watchdog in service/ on platform/ alone. Every project include
# must point down or sideways, and only the window layer may use Qt.
#
#   check-includes.sh SOURCE_DIR [CORVANE_BINARY]
set -euo pipefail
cd "$1"

layer_of() {  # the layer a path belongs to
    case $1 in
        cipher/*) echo cipher ;;
        platform/*) echo platform ;;
        client/ui/*) echo ui ;;
        client/*) echo engine ;;
        service/*) echo service ;;
        *) echo other ;;
    esac
}
# What each layer may include, by layer.
declare -A MAY=(
    [cipher]="cipher"
    [platform]="platform"
    [engine]="cipher platform engine"
    [ui]="cipher platform engine ui"
    [service]="platform service"
)

bad=0
while IFS= read -r file; do
    from=$(layer_of "$file")
    while IFS= read -r target; do
        to=$(layer_of "$target")
        case " ${MAY[$from]} " in
            *" $to "*) ;;
            *) echo "$file ($from) includes $target ($to)"; bad=1 ;;
        esac
    done < <(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"]+)".*/\1/p' "$file")
    if [ "$from" != ui ] && grep -qE '^[[:space:]]*#[[:space:]]*include[[:space:]]+<Q' "$file"; then
        echo "$file ($from) uses Qt, which only the window layer may"; bad=1
    fi
done < <(find cipher platform client service -name '*.h' -o -name '*.cpp' | sort)

# The watchdog runs where no desktop is: its program links no Qt at all.
if [ -n "${2:-}" ]; then
    if ldd "$2" | grep -q 'libQt'; then echo "$2 links Qt:"; ldd "$2" | grep libQt; bad=1; fi
fi
exit $bad
