#include "engine/storage/files/cvniostats.h"

#include <cmath>

#include "engine/foundation/base/cvnnumeric.h"

namespace cvn {

int64_t IOStatisticsRatio(int64_t Numerator, int64_t Denominator) {
  if (Denominator <= 0) return 0;
  // The quotient is taken to four decimals as a raw Currency first, then
  // rounded to two like every Currency shown to users.
  const long double quotient = static_cast<long double>(Numerator) / static_cast<long double>(Denominator);
  return RoundCurrency(std::llround(quotient * 10000.0L), 2);
}

void ComputeIOStatisticsRatios(TCVNIOStatistics& Statistics) {
  Statistics.HitRatio = IOStatisticsRatio(Statistics.Hits, Statistics.Hits + Statistics.Misses);
  Statistics.AvgRead = IOStatisticsRatio(Statistics.BytesRead, Statistics.Reads);
  Statistics.AvgWrite = IOStatisticsRatio(Statistics.BytesWritten, Statistics.Writes);
}

void AddIOStatistics(TCVNIOStatistics& Sum, const TCVNIOStatistics& Item) {
  Sum.MaxBuffers += Item.MaxBuffers;
  Sum.Hits += Item.Hits;
  Sum.Misses += Item.Misses;
  Sum.Reads += Item.Reads;
  Sum.BytesRead += Item.BytesRead;
  Sum.Writes += Item.Writes;
  Sum.BytesWritten += Item.BytesWritten;
  Sum.AllocatedBuffers += Item.AllocatedBuffers;
  Sum.DirtyBuffers += Item.DirtyBuffers;
  Sum.Flushes += Item.Flushes;
}

}  // namespace cvn
