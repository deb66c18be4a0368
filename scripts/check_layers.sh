#!/usr/bin/env bash
# Checks the include rules of scripts/layers.txt over engine/, app/, tests/,
# bench/ and fuzz/: no include points up or sideways, no private "...internal.h"
# header is included from outside its own folder, no Qt header is included
# under engine/, no engine header tests NDEBUG, and nothing under engine/
# throws (or derives from) the general exception types std::runtime_error,
# system_error, overflow_error, underflow_error, range_error or domain_error.
# Prints each breach; exits 1 on any. With --self-test, checks itself instead.
set -euo pipefail
cd "$(dirname "$0")/.."

# --self-test: proves that this script fails on each kind of breach. Copies the
# script and the real table to a temporary folder, plants a small sound tree
# (which must pass), then plants one breach at a time (each must fail, naming it).
if [[ ${1:-} == --self-test ]]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  mkdir -p "$tmp/scripts"
  cp scripts/check_layers.sh scripts/layers.txt "$tmp/scripts/"
  plant() { mkdir -p "$tmp/$(dirname "$1")" && printf '%s\n' "$2" >"$tmp/$1"; }
  sound_tree() {
    rm -rf "$tmp/engine" "$tmp/tests"
    plant engine/foundation/base/cvnlow.h '#pragma once'
    plant engine/foundation/text/cvnmid.h '#include "engine/foundation/base/cvnlow.h"'
    plant engine/sql/core/cvnhighinternal.h '#pragma once'
    plant engine/sql/core/cvnhigh.cpp $'#include <string>\n#include "engine/sql/core/cvnhighinternal.h"\n#include "engine/foundation/text/cvnmid.h"'
    plant tests/engine/sql/test_high.cpp '#include "engine/sql/core/cvnhigh.h"'
    plant engine/exec/eval/cvnevallow.h '#include "engine/sql/core/cvnhigh.h"'
    plant engine/exec/query/cvnqueryhigh.cpp '#include "engine/exec/eval/cvnevallow.h"'
  }
  cases=0
  check() {  # check pass|fail WHAT-THE-OUTPUT-NAMES
    local got=pass
    bash "$tmp/scripts/check_layers.sh" >"$tmp/out" 2>&1 || got=fail
    cases=$((cases + 1))
    if [[ $got != "$1" ]] || ! grep -q -- "$2" "$tmp/out"; then
      echo "layer check self-test: expected $1 naming '$2', got $got:"; cat "$tmp/out"; exit 1
    fi
  }
  sound_tree; check pass 'layer check passed'
  plant engine/foundation/base/cvnup.cpp '#include "engine/sql/core/cvnhigh.h"'
  check fail 'engine/foundation/base may not include engine/sql/core/cvnhigh.h'
  sound_tree; plant engine/foundation/text/cvnup.h '#include "engine/foundation/time/cvnclock.h"'
  check fail 'engine/foundation/text may not include engine/foundation/time/cvnclock.h'
  sound_tree; plant engine/foundation/io/cvnside.cpp '#include "engine/foundation/platform/cvnlock.h"'
  check fail 'engine/foundation/io may not include engine/foundation/platform/cvnlock.h'
  sound_tree; plant engine/exec/eval/cvnup.cpp '#include "engine/exec/query/cvnqueryhigh.h"'
  check fail 'engine/exec/eval may not include engine/exec/query/cvnqueryhigh.h'
  sound_tree; plant engine/exec/functions/cvnside.cpp '#include "engine/exec/storage/cvnrows.h"'
  check fail 'engine/exec/functions may not include engine/exec/storage/cvnrows.h'
  sound_tree; plant engine/local/database/cvnup.cpp '#include "engine/local/session/cvnlocalsession.h"'
  check fail 'engine/local/database may not include engine/local/session/cvnlocalsession.h'
  sound_tree; plant engine/exec/stray/cvnstray.h '#pragma once'
  check fail 'engine/exec/stray has no place in the order of engine/exec'
  sound_tree; plant engine/sql/parse/cvnpeek.cpp '#include "engine/sql/core/cvnhighinternal.h"'
  check fail 'private header engine/sql/core/cvnhighinternal.h'
  sound_tree; plant engine/sql/core/cvnwidget.cpp '#include <QString>'
  check fail 'Qt header under engine/'
  sound_tree; plant engine/sql/core/cvnlayout.h $'#pragma once\n#ifndef NDEBUG\n#endif'
  check fail 'must not depend on NDEBUG'
  sound_tree; plant engine/sql/core/cvnraise.cpp $'void Fail() {\n  throw std::runtime_error("x");\n}'
  check fail 'engine/sql/core/cvnraise.cpp:2:.*raises ECVNException, not this type'
  echo "layer check self-test passed ($cases cases)"
  exit 0
fi

# The table's rows, one "folder<TAB>may include" per line. A row "FOLDER :
# LIST" stands as it is. An order line "FOLDER/* > A B | C | D E" names the
# folders inside FOLDER in tiers from the bottom ("|" between tiers): each
# becomes a row that may include what FOLDER's own row lists and the folders
# of the tiers below its own, not those of its tier.
rows=$(awk '
  function trim(s) { gsub(/^[ \t]+|[ \t]+$/, "", s); return s }
  /^[ \t]*#/ || NF == 0 { next }
  /^[ \t]*[^ \t:]+\/\*[ \t]*>/ { order[++orders] = $0; next }
  index($0, ":") {
    split($0, part, ":"); folder = trim(part[1])
    allow[folder] = trim(part[2]); key[++keys] = folder
  }
  END {
    for (i = 1; i <= keys; i++) print key[i] "\t" allow[key[i]]
    for (i = 1; i <= orders; i++) {
      parent = order[i]; sub(/\/\*.*/, "", parent); parent = trim(parent)
      if (!(parent in allow)) { print "order of " parent " without a row of its own" > "/dev/stderr"; exit 1 }
      tiers = order[i]; sub(/^[^>]*>/, "", tiers)
      below = allow[parent]
      n = split(tiers, tier, "|")
      for (j = 1; j <= n; j++) {
        m = split(trim(tier[j]), name, /[ \t]+/)
        for (k = 1; k <= m; k++) print parent "/" name[k] "\t" below
        for (k = 1; k <= m; k++) below = below " " parent "/" name[k]
      }
    }
  }' scripts/layers.txt)

# Sort the table by folder length so that the first match is the longest.
table=$(printf '%s\n' "$rows" | awk -F'\t' '{print length($1) "\t" $0}' | sort -rn | cut -f2-)

fail=0

# Every folder inside a folder with an order line has its place in that order:
# one left out could include none of its neighbours, nor they it.
while IFS= read -r line; do
  parent=${line%%/\**}
  parent=${parent//[[:space:]]/}
  named=" $(printf '%s' "${line#*>}" | tr '|\t' '  ') "
  [[ -d $parent ]] || continue
  while IFS= read -r -d '' sub; do
    [[ -n $(find "$sub" \( -name '*.h' -o -name '*.cpp' \) -print -quit) ]] || continue
    name=${sub#"$parent"/}
    if [[ $named != *" $name "* ]]; then echo "$sub has no place in the order of $parent"; fail=1; fi
  done < <(find "$parent" -mindepth 1 -maxdepth 1 -type d -print0)
done < <(grep -E '^[[:space:]]*[^[:space:]#:]+/\*[[:space:]]*>' scripts/layers.txt)

while IFS= read -r -d '' file; do
  dir=$(dirname "$file")
  awk -v file="$file" -v dir="$dir" -v table="$table" '
    function owner(path,    i) {
      for (i = 1; i <= n; i++)
        if (path == key[i] || index(path, key[i] "/") == 1) return i
      return 0
    }
    BEGIN {
      n = split(table, rows, "\n")
      for (i = 1; i <= n; i++) { split(rows[i], f, "\t"); key[i] = f[1]; allow[i] = f[2] }
      me = owner(file)
    }
    /^[ \t]*#[ \t]*include[ \t]*</ {
      if (file ~ /^engine\// && $0 ~ /<(Q[A-Za-z]+|Qt[A-Za-z]+\/[^>]*)>/) {
        printf "%s:%d: Qt header under engine/: %s\n", file, FNR, $0; bad = 1
      }
      next
    }
    /^[ \t]*#[ \t]*include[ \t]*"/ {
      match($0, /"[^"]*"/); target = substr($0, RSTART + 1, RLENGTH - 2)
      tdir = target; sub(/\/[^\/]*$/, "", tdir)
      if (target ~ /internal\.h$/ && tdir != dir) {
        printf "%s:%d: private header %s included from outside its folder\n", file, FNR, target; bad = 1
      }
      t = owner(target)
      if (me == 0 || t == 0 || t == me) next
      m = split(allow[me], ok, /[ \t]+/); good = 0
      for (j = 1; j <= m; j++)
        if (ok[j] != "" && (target ~ "^" ok[j] "/")) good = 1
      if (!good) { printf "%s:%d: %s may not include %s\n", file, FNR, key[me], target; bad = 1 }
    }
    END { exit bad }
  ' "$file" || fail=1
done < <(find engine app tests bench fuzz \( -name '*.h' -o -name '*.cpp' \) -print0 2>/dev/null)

# No class layout may depend on the build: a header under engine/ that tests
# NDEBUG would give a debug caller and a release library different layouts.
if grep -rnE '^\s*#\s*(if|ifdef|ifndef|elif).*NDEBUG' --include='*.h' engine; then
  echo "headers under engine/ must not depend on NDEBUG"
  fail=1
fi

# Engine code raises ECVNException with an engine code (engine/foundation/base/
# cvnerror.h): the general exception types of the standard library are not
# made under engine/ (thrown, constructed or derived from); catching one that a
# library raises is fine.
check_exception_types() {
  local types='std::(runtime_error|system_error|overflow_error|underflow_error|range_error|domain_error)'
  [[ -d engine ]] || return 0
  if grep -rnE "((throw|public|protected|private|:)[[:space:]]+$types\b|$types[[:space:]]*[({])" engine \
      --include='*.h' --include='*.cpp' | grep -vE '^[^:]+:[0-9]+:[[:space:]]*//' |
      sed 's/$/  <- engine code raises ECVNException, not this type/'; then
    fail=1
  fi
}
check_exception_types

if ((fail)); then echo "layer check failed"; exit 1; fi
echo "layer check passed"
