#include "engine/storage/files/cvniostats.h"

#include <cmath>

#include "engine/foundation/base/cvnnumeric.h"

namespace cvn {

int64_t IOStatisticsRatio(int64_t numerator, int64_t denominator) {
  if (denominator <= 0) return 0;
  // The quotient is taken to four decimals as a raw Currency first, then
  // rounded to two like every Currency shown to users.
  const long double quotient = static_cast<long double>(numerator) / static_cast<long double>(denominator);
  return RoundCurrency(std::llround(quotient * 10000.0L), 2);
}

void ComputeIOStatisticsRatios(TCVNIOStatistics& statistics) {
  statistics.HitRatio = IOStatisticsRatio(statistics.Hits, statistics.Hits + statistics.Misses);
  statistics.AvgRead = IOStatisticsRatio(statistics.BytesRead, statistics.Reads);
  statistics.AvgWrite = IOStatisticsRatio(statistics.BytesWritten, statistics.Writes);
}

void AddIOStatistics(TCVNIOStatistics& sum, const TCVNIOStatistics& item) {
  sum.MaxBuffers += item.MaxBuffers;
  sum.Hits += item.Hits;
  sum.Misses += item.Misses;
  sum.Reads += item.Reads;
  sum.BytesRead += item.BytesRead;
  sum.Writes += item.Writes;
  sum.BytesWritten += item.BytesWritten;
  sum.AllocatedBuffers += item.AllocatedBuffers;
  sum.DirtyBuffers += item.DirtyBuffers;
  sum.Flushes += item.Flushes;
}

}  // namespace cvn
