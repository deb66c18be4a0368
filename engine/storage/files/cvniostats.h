#pragma once
// The I/O statistics of one cached file, or the sum over several files. The
// three ratios are Currency values (scaled by 10000) rounded to 2 decimals.

#include <cstdint>
#include <string>
#include <vector>

namespace cvn {

// A plain record; copy it freely.
struct TCVNIOStatistics {
  std::u16string FileName;       // the file's name, or the mask of a sum
  int64_t MaxBuffers = 0;        // largest cache size in bytes (block size x block count)
  int32_t BufferSize = 0;        // block size in bytes (0 in a sum)
  int64_t Hits = 0;              // block requests served from the cache
  int64_t Misses = 0;            // block requests that needed a read
  int64_t HitRatio = 0;          // Hits / (Hits + Misses), Currency
  int64_t Reads = 0;             // physical reads
  int64_t BytesRead = 0;         // bytes physically read
  int64_t AvgRead = 0;           // BytesRead / Reads, Currency
  int64_t Writes = 0;            // physical writes
  int64_t BytesWritten = 0;      // bytes physically written
  int64_t AvgWrite = 0;          // BytesWritten / Writes, Currency
  int64_t AllocatedBuffers = 0;  // bytes of blocks held in the cache
  int64_t DirtyBuffers = 0;      // bytes of blocks queued for writing
  int64_t Flushes = 0;           // cache flushes that wrote something
};

using TCVNIOStatisticsArray = std::vector<TCVNIOStatistics>;

// Numerator / Denominator as a Currency rounded to 2 decimals; 0 when the
// denominator is not above 0.
int64_t IOStatisticsRatio(int64_t numerator, int64_t denominator);
// Recomputes HitRatio, AvgRead and AvgWrite from the counters.
void ComputeIOStatisticsRatios(TCVNIOStatistics& statistics);
// Adds Item's counters (everything but the name, block size and ratios) to Sum.
void AddIOStatistics(TCVNIOStatistics& sum, const TCVNIOStatistics& item);

}  // namespace cvn
