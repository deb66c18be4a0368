/*
 * Times cvn::FormatStr on one fixed message whose four %s places take four short strings, argument
 * list included.
 */
#include <benchmark/benchmark.h>

#include "engine/foundation/text/cvnstring.h"

static void BM_FormatStr(benchmark::State& state) {
  for (auto _ : state) {
    auto s = cvn::FormatStr(u"The %s %s does not exist in the %s %s",
                            {u"table", u"rooms", u"database", u"LodgewiseDB"});
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_FormatStr);
