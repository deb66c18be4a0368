#!/usr/bin/env bash
# Fails when a C++ file of the repository differs from what clang-format (the
# .clang-format file at the root) would write; `clang-format -i FILE` mends it.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z --cached --others --exclude-standard -- 'engine/*' 'app/*' 'tests/*' 'bench/*' 'fuzz/*' |
  grep -zE '\.(h|cpp)$' | xargs -0 -r clang-format --dry-run --Werror
echo "format check passed"
