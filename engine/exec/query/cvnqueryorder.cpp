// TCVNQueryManager: plain results, ordered or not. An ordered build gathers
// its rows in batches sorted by their ORDER BY values before they are stored
// (a ranged one may keep only the rows the range shows), and reads the rows
// of one plain table from their stored bytes where every item is a stored
// column.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <typeinfo>
#include <utility>
#include <vector>

#include "engine/catalog/tables/cvncolumn.h"
#include "engine/catalog/tables/cvnindex.h"
#include "engine/exec/query/cvnqueryinternal.h"
#include "engine/exec/query/cvnquerymanager.h"
#include "engine/foundation/base/cvnfinally.h"
#include "engine/foundation/containers/cvnthreadkept.h"
#include "engine/foundation/text/cvncollation.h"
#include "engine/foundation/value/cvnorder.h"
#include "engine/sql/core/cvntokens.h"
#include "engine/storage/cursors/cvnlocalcursor.h"
#include "engine/storage/indexes/cvnindexcompare.h"
#include "engine/storage/navigators/cvnfilternavs.h"
#include "engine/storage/rows/cvnrowsetfile.h"
#include "engine/storage/rows/cvnrowslot.h"
#include "engine/storage/services/cvncursortablemgr.h"

namespace cvn {

using queryinternal::EndFailedOrderedInsert;
using queryinternal::ReadThrough;

namespace {

// The query's keeper of an ordered build's large batch buffers.
using TKeptBuffers =
    std::unique_ptr<TCVNQueryManager::TOrderedBuffers, TCVNQueryManager::TOrderedBuffersFree>;

// The rows of an ordered result gathered before they are stored, and stored
// in the order of their ORDER BY values: the keys then go into the result
// index from first to last instead of at random places. Rows of equal values
// keep the order they came in, and the result index orders the stored rows
// as before. When every item is compared here (Exact), the rows of one
// batch lie in exactly the index's order, and a reader may walk them as they
// lie instead of through the index (StoreInIndexOrder). Numbers, dates, times and
// intervals order as the index orders them (NULL first, NaN before other
// doubles, DESC reversed), and so does text: compared from the rows' bytes
// by the very comparison the result index's build sorts its entries with,
// under the collation of the index's column. Where that collation cannot be
// told (the index does not follow the items), from that text item on the
// rows count as equal, so rows the index finds equal never change places.
// Used only when the first ORDER BY item is such a column and every column
// of the result lives in the row's bytes (no BLOB); a batch stays within
// 16 MiB. One build's object, on its thread.
class TOrderedRows {
 public:
  enum : uint8_t { kNull, kInteger, kDouble, kText };
  // One ORDER BY value: a double kept as an integer of the same order.
  struct TKeyPart {
    int64_t Order = 0;
    uint8_t Kind = kNull;
  };

  // The batch's buffers come from kept when it holds some, else from the
  // thread; buffers too large for the thread go to kept afterwards.
  TOrderedRows(const TCVNExprToken* orderBy, TCVNQueryResultTableManager& table, TKeptBuffers& kept)
      : FTable(table), FKept(kept) {
    TCVNColumns& columns = table.TableColumns();
    for (int32_t i = 0; orderBy != nullptr && i < orderBy->NumArguments(); ++i) {
      const TCVNExprToken* ref = orderBy->Argument(i)->Argument(CVN_SELECTCOLUMNREF_EXPR);
      const TCVNExprToken* item = ref != nullptr ? ref->SourceToken() : nullptr;
      const int32_t column =
          item != nullptr && item->TokenType() == ttSELECTCOLUMN ? item->Position() + 1 : -1;
      if (column < 1 || column >= columns.Count()) {
        FColumns.clear();
        break;
      }
      const int32_t type = columns.GetColumn(column).DataType();
      const TCVNExprToken* direction = orderBy->Argument(i)->Argument(CVN_SELECTCOLUMNREF_DIRECTION);
      const bool descending = direction != nullptr && direction->TokenOperator() == toDESC;
      // Text compares under the result index's collation for it; text the
      // index does not tell, and any other type, leave the order from here
      // on to the index.
      int32_t collation = 0;
      const bool text =
          type == CVN_TYPE_CHAR && OrderIndexCollation(orderBy, table, i, column, descending, collation);
      if (!text && (type < CVN_TYPE_BOOLEAN || type > CVN_TYPE_DAYTIME_INTERVAL)) {
        FExact = false;
        break;
      }
      FColumns.push_back(column);
      FTypes.push_back(type);
      FScales.push_back(columns.GetColumn(column).Scale());
      FDescending.push_back(descending);
      FCollations.push_back(text ? collation : -1);
      if (text) FHasText = true;
    }
    for (int32_t i = 0; i < columns.Count() && !FColumns.empty(); ++i) {
      const int32_t type = columns.GetColumn(i).DataType();
      if (type < CVN_TYPE_CHAR || type > CVN_TYPE_DAYTIME_INTERVAL || columns.GetColumn(i).IsBlobColumn())
        FColumns.clear();
    }
    FRowSize = std::max(columns.RowsetRowSize() - CVN_ROW_HEADER_SIZE, 0);
    // One batch holds results of a few hundred thousand rows: stored as one
    // ordered run, their rows are read back in the order they lie in.
    constexpr size_t kMaxBytes = 16 * 1024 * 1024;
    FMaxRows = kMaxBytes / std::max<size_t>(FRowSize + FColumns.size() * sizeof(TKeyPart) + 12, 1);
    TakeBuffers();
  }
  ~TOrderedRows() { KeepBuffers(); }
  TOrderedRows(const TOrderedRows&) = delete;
  TOrderedRows& operator=(const TOrderedRows&) = delete;
  bool Active() const noexcept { return !FColumns.empty() && FMaxRows > 0; }
  // Every ORDER BY item orders here as in the result index: rows stored
  // by StoreAll lie in the index's order.
  bool Exact() const noexcept { return Active() && FExact; }
  bool Full() const noexcept { return FLimit == 0 && FOrder.size() >= FMaxRows; }
  // Keeps only the first Rows rows in key order (ties: the earlier row),
  // when every ORDER BY item orders here as in the index and that many rows
  // fit a batch. False otherwise.
  bool KeepFirst(size_t rows) noexcept {
    // The kept rows' text is compared only in the batch's bytes.
    if (!Active() || !FExact || FHasText || rows == 0 || rows > FMaxRows) return false;
    FLimit = rows;
    return true;
  }
  // Some row was dropped for the limit.
  bool Dropped() const noexcept { return FDropped; }
  // The ORDER BY column (1-based result column) of item c.
  size_t KeyCount() const noexcept { return FColumns.size(); }
  int32_t KeyColumn(size_t c) const noexcept { return FColumns[c]; }
  // Whether a row whose ORDER BY items hold keys (one per item, in order)
  // is dropped at once: the limit is full and the row does not come before
  // the last kept one. Counted as Add counts a dropped row. False, and
  // nothing counted, when it may be kept, or when a value is not of its
  // result column's type and scale (Add then decides on the stored row).
  bool DropsAtOnce(const TCVNValue* const* keys) {
    if (FLimit == 0 || FOrder.size() < FLimit) return false;
    const size_t parts = FColumns.size();
    for (size_t c = 0; c < parts; ++c)
      if (keys[c]->DataType() != FTypes[c] ||
          (FTypes[c] == CVN_TYPE_DECIMAL && keys[c]->Scale() != FScales[c]))
        return false;
    const size_t last = static_cast<size_t>(FOrder.front());
    for (size_t c = 0; c < parts; ++c) {
      const int32_t order = Compare(KeyPart(*keys[c]), FKeys[last * parts + c]);
      if (order != 0) {
        if (FDescending[c] ? order > 0 : order < 0) return false;
        break;
      }
    }
    FDropped = true;
    ++FNextSequence;
    return true;
  }
  // Keeps a copy of the row's bytes and its ORDER BY values.
  void Add(const TCVNRowValues& values) {
    const uint8_t* bytes = values.BufferStream()->Memory() + CVN_ROW_HEADER_SIZE;
    const size_t parts = FColumns.size();
    if (FLimit == 0 || FOrder.size() < FLimit) {
      for (const int32_t column : FColumns) FKeys.push_back(KeyPart(values.Value(column)));
      FBytes.insert(FBytes.end(), bytes, bytes + FRowSize);
      FSequence.push_back(FNextSequence++);
      FOrder.push_back(static_cast<int32_t>(FOrder.size()));
      if (FLimit != 0) std::push_heap(FOrder.begin(), FOrder.end(), Less());
      return;
    }
    // Full: the row replaces the last kept one when it comes before it (a
    // later row of an equal key never does).
    FDropped = true;
    ++FNextSequence;
    const size_t last = static_cast<size_t>(FOrder.front());
    bool before = false;
    for (size_t c = 0; c < parts; ++c) {
      const int32_t order = Compare(KeyPart(values.Value(FColumns[c])), FKeys[last * parts + c]);
      if (order != 0) {
        before = FDescending[c] ? order > 0 : order < 0;
        break;
      }
    }
    if (!before) return;
    std::pop_heap(FOrder.begin(), FOrder.end(), Less());
    for (size_t c = 0; c < parts; ++c) FKeys[last * parts + c] = KeyPart(values.Value(FColumns[c]));
    std::memcpy(FBytes.data() + last * FRowSize, bytes, FRowSize);
    FSequence[last] = FNextSequence - 1;
    std::push_heap(FOrder.begin(), FOrder.end(), Less());
  }
  // The ORDER BY value of a present or NULL slot of a column of type, as
  // KeyPart reads the same slot through its value. Only for the types
  // whose slot is a plain number (SlotNumberSize) and decimals.
  static TKeyPart SlotKeyPart(const uint8_t* slot, int32_t type) noexcept {
    TKeyPart part;
    if (SlotNull(slot)) return part;
    part.Kind = kInteger;
    switch (type) {
      case CVN_TYPE_SMALLINT:
        part.Order = ReadSlotScalar<int16_t>(slot);
        break;
      case CVN_TYPE_INTEGER:
      case CVN_TYPE_DATE:
      case CVN_TYPE_TIME:
        part.Order = ReadSlotScalar<int32_t>(slot);
        break;
      case CVN_TYPE_FLOAT:
        part.Kind = kDouble;
        part.Order = DoubleOrder(ReadSlotScalar<double>(slot));
        break;
      default:  // big integers, timestamps, decimals (scaled)
        part.Order = ReadSlotScalar<int64_t>(slot);
        break;
    }
    return part;
  }
  // Whether all of rows rows fit one batch: read at once, none is stored
  // before the last is read.
  bool FitsOneBatch(int64_t rows) const noexcept {
    return FLimit != 0 || (rows >= 0 && static_cast<uint64_t>(rows) < FMaxRows);
  }
  // Whether a row of these ORDER BY values (one per item) that came at
  // sequence is kept: the limit is not full, or it comes before the last
  // kept row (an equal one when it came earlier). A row not kept is counted
  // as dropped.
  // The values come from keyPart(c) for item c, each asked only when the
  // items before it leave the order open.
  template <typename TKeyPartOf>
  bool KeepsStored(TKeyPartOf&& keyPart, int64_t sequence) {
    if (FLimit == 0 || FOrder.size() < FLimit) return true;
    FDropped = true;
    const size_t parts = FColumns.size();
    const size_t last = static_cast<size_t>(FOrder.front());
    for (size_t c = 0; c < parts; ++c) {
      const int32_t order = Compare(keyPart(c), FKeys[last * parts + c]);
      if (order != 0) return FDescending[c] ? order > 0 : order < 0;
    }
    return sequence < FSequence[last];
  }
  // Keeps a row KeepsStored keeps, keys its ORDER BY values; with the limit
  // full it takes the last kept row's place. The row's bytes (its result
  // row's after the header) are the caller's to write, in the room
  // answered: all zero.
  uint8_t* AddStored(const TKeyPart* keys, int64_t sequence) {
    const size_t parts = FColumns.size();
    if (FLimit == 0 || FOrder.size() < FLimit) {
      for (size_t c = 0; c < parts; ++c) FKeys.push_back(keys[c]);
      const size_t at = FBytes.size();
      FBytes.resize(at + FRowSize);
      FSequence.push_back(sequence);
      FOrder.push_back(static_cast<int32_t>(FOrder.size()));
      if (FLimit != 0) std::push_heap(FOrder.begin(), FOrder.end(), Less());
      return FBytes.data() + at;
    }
    std::pop_heap(FOrder.begin(), FOrder.end(), Less());
    const size_t last = static_cast<size_t>(FOrder.back());
    std::copy(keys, keys + parts, FKeys.begin() + static_cast<std::ptrdiff_t>(last * parts));
    FSequence[last] = sequence;
    std::push_heap(FOrder.begin(), FOrder.end(), Less());
    uint8_t* row = FBytes.data() + last * FRowSize;
    std::memset(row, 0, FRowSize);
    return row;
  }
  // Without a limit, every row read is kept: OpenStored reserves room for
  // up to rows more of them, KeepStored hands out the next row's places
  // (making more room, its bytes all zero, as rows come), and CloseStored
  // gives back the room not taken. Between them nothing else may change
  // the batch. The room is reserved, not filled: a scan through a filter
  // keeps few of the rows it may read, and zeroing room for all of them
  // cost more than the scan.
  void OpenStored(size_t rows) {
    FStoredNext = FOrder.size();
    const size_t room = FStoredNext + rows;
    FKeys.reserve(room * FColumns.size());
    FBytes.reserve(room * FRowSize);
    FSequence.reserve(room);
    FOrder.reserve(room);
  }
  // The row that came at sequence: the places of its ORDER BY values (one
  // per item, to be set) and of its bytes (all zero).
  std::pair<TKeyPart*, uint8_t*> KeepStored(int64_t sequence) {
    const size_t slot = FStoredNext;
    if (slot == FOrder.size()) {
      // Grown within the reserved room while there is some: past it, the
      // batch moves.
      size_t rows = slot + std::max<size_t>(slot / 4, 64);
      if (slot < FOrder.capacity()) rows = std::min(rows, FOrder.capacity());
      ResizeStored(rows);
    }
    ++FStoredNext;
    FSequence[slot] = sequence;
    FOrder[slot] = static_cast<int32_t>(slot);
    return {FKeys.data() + slot * FColumns.size(), FBytes.data() + slot * FRowSize};
  }
  void CloseStored() { ResizeStored(FStoredNext); }
  bool Limited() const noexcept { return FLimit != 0; }
  // Some ORDER BY item is text (compared from the rows' bytes alone).
  bool HasText() const noexcept { return FHasText; }
  size_t RowSize() const noexcept { return FRowSize; }
  int32_t KeyType(size_t c) const noexcept { return FTypes[c]; }

  // Each kept row in order into values (its bytes, then its values read
  // again), handed to store; the batch is emptied. With appendTo, in an
  // ordered insert, the rows go to its table in one pass as their bytes
  // when it takes them so (AppendOrderedRows), values left as the last
  // row's insert leaves them; store stores them otherwise.
  template <typename TStore>
  void StoreAll(TCVNRowValues& values, TStore&& store, TCVNQueryResultTableManager* appendTo = nullptr) {
    // Sorted by the first item's order as one number, the rows it cannot
    // tell apart by the whole comparison.
    if (FHasText) PrepareTextOrders(values.CharacterSet());
    FSortItems.clear();
    FSortItems.reserve(FOrder.size());
    FSecondKey = SecondKeySorts();
    for (const int32_t row : FOrder) FSortItems.push_back(SortItemOf(row));
    SortItems();
    uint8_t* target = values.BufferStream()->Memory() + CVN_ROW_HEADER_SIZE;
    bool appended = false;
    if (appendTo != nullptr && !FSortItems.empty()) {
      FRows.clear();
      FRows.reserve(FSortItems.size());
      for (const TSortItem& item : FSortItems)
        FRows.push_back(FBytes.data() + static_cast<size_t>(item.Slot) * FRowSize);
      appended = appendTo->AppendOrderedRows(FRows);
      FRows.clear();
      if (appended) {
        std::memcpy(target, FBytes.data() + static_cast<size_t>(FSortItems.back().Slot) * FRowSize, FRowSize);
        values.Reset();
        values.Value(0).SetAsInteger(appendTo->RowsetManager().LastRowID());
        values.SetModified(false);
      }
    }
    for (size_t i = 0; !appended && i < FSortItems.size(); ++i) {
      std::memcpy(target, FBytes.data() + static_cast<size_t>(FSortItems[i].Slot) * FRowSize, FRowSize);
      values.Reset();
      store();
    }
    FSortItems.clear();
    FOrder.clear();
    FKeys.clear();
    FBytes.clear();
    FSequence.clear();
  }

 private:
  // A double as an integer of its order: NaN first (all equal), then the
  // numbers; -0 and 0 equal.
  static int64_t DoubleOrder(double value) {
    if (std::isnan(value)) return std::numeric_limits<int64_t>::min();
    int64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits < 0 ? -(bits & std::numeric_limits<int64_t>::max()) : bits;
  }
  // The value as the result index reads it: decimals by their scaled
  // integer, the other non-float types by their integer contents.
  static TKeyPart KeyPart(const TCVNValue& value) {
    TKeyPart part;
    if (value.Null()) return part;
    part.Kind = kInteger;
    switch (value.DataType()) {
      case CVN_TYPE_BOOLEAN:
        part.Order = value.GetRawBoolean() ? 1 : 0;
        break;
      case CVN_TYPE_SMALLINT:
        part.Order = value.GetRawSmallInt();
        break;
      case CVN_TYPE_INTEGER:
      case CVN_TYPE_DATE:
      case CVN_TYPE_TIME:
      case CVN_TYPE_YEARMONTH_INTERVAL:
        part.Order = value.GetRawInteger();
        break;
      case CVN_TYPE_DECIMAL:
        part.Order = value.GetRawCurrency();
        break;
      case CVN_TYPE_FLOAT:
        part.Kind = kDouble;
        part.Order = DoubleOrder(value.GetRawDouble());
        break;
      case CVN_TYPE_CHAR:
        // Compared from the row's bytes (RowLess).
        part.Kind = kText;
        break;
      default:
        part.Order = value.GetRawLargeInt();
        break;
    }
    return part;
  }
  static int32_t Compare(const TKeyPart& x, const TKeyPart& y) {
    if (x.Kind != y.Kind) {
      if (x.Kind == kNull || y.Kind == kNull) return x.Kind == kNull ? -1 : 1;
      return 0;  // not of one type: left to the index
    }
    return ThreeWayOrder(x.Order, y.Order);
  }

  // A row to sort: Rank, then Order, order as the first ORDER BY item does
  // (NULL first, DESC reversed); rows they cannot tell apart are compared
  // in full.
  // Rank2 and Order2 are the second ORDER BY item's, as Rank and Order are
  // the first's, when SecondKeySorts; zero otherwise.
  struct TSortItem {
    uint64_t Order;
    uint32_t Rank;  // 0 for NULL, 1 for a value (reversed for DESC)
    int32_t Slot;
    uint64_t Order2;
    uint32_t Rank2;
  };
  // Sorts FSortItems by Rank, Order, Rank2, Order2, then RowLess. A large
  // batch is sorted by its numbers' bytes (stable, skipping the bytes all
  // rows share), then each run of equal numbers by the rest: the same order
  // as one comparison sort, since RowLess tells every two rows apart.
  void SortItems() {
    const auto less = [this](const TSortItem& a, const TSortItem& b) {
      if (a.Rank != b.Rank) return a.Rank < b.Rank;
      if (a.Order != b.Order) return a.Order < b.Order;
      if (a.Rank2 != b.Rank2) return a.Rank2 < b.Rank2;
      if (a.Order2 != b.Order2) return a.Order2 < b.Order2;
      return RowLess(a.Slot, b.Slot);
    };
    const size_t count = FSortItems.size();
    constexpr size_t kRadixMinimum = 1024;
    if (count < kRadixMinimum) {
      std::sort(FSortItems.begin(), FSortItems.end(), less);
      return;
    }
    uint64_t orderDiffers = 0;
    bool rankDiffers = false;
    for (const TSortItem& item : FSortItems) {
      orderDiffers |= item.Order ^ FSortItems.front().Order;
      rankDiffers |= item.Rank != FSortItems.front().Rank;
    }
    FSortSpare.resize(count);
    std::vector<TSortItem>* from = &FSortItems;
    std::vector<TSortItem>* to = &FSortSpare;
    size_t counts[256];
    for (int32_t shift = 0; shift < 64; shift += 8) {
      if (((orderDiffers >> shift) & 0xFF) == 0) continue;
      std::fill(std::begin(counts), std::end(counts), size_t{0});
      for (const TSortItem& item : *from) ++counts[(item.Order >> shift) & 0xFF];
      size_t start = 0;
      for (size_t& bucket : counts) {
        const size_t size = bucket;
        bucket = start;
        start += size;
      }
      for (const TSortItem& item : *from) (*to)[counts[(item.Order >> shift) & 0xFF]++] = item;
      std::swap(from, to);
    }
    if (rankDiffers) {
      // Rank is 0 or 1: the rows of rank 0 first, each part in its order.
      size_t next = 0;
      for (const uint32_t rank : {0u, 1u})
        for (const TSortItem& item : *from)
          if (item.Rank == rank) (*to)[next++] = item;
      std::swap(from, to);
    }
    if (from != &FSortItems) FSortItems.swap(FSortSpare);
    for (size_t first = 0; first < count;) {
      size_t last = first + 1;
      while (last < count && FSortItems[last].Order == FSortItems[first].Order &&
             FSortItems[last].Rank == FSortItems[first].Rank)
        ++last;
      if (last - first > 1)
        std::sort(FSortItems.begin() + static_cast<std::ptrdiff_t>(first),
                  FSortItems.begin() + static_cast<std::ptrdiff_t>(last), less);
      first = last;
    }
  }

  TSortItem SortItemOf(int32_t slot) const {
    const TKeyPart* parts = &FKeys[static_cast<size_t>(slot) * FColumns.size()];
    TSortItem item{0, 0, slot, 0, 0};
    SortOrderOf(parts[0], FDescending[0], item.Order, item.Rank);
    if (FSecondKey) SortOrderOf(parts[1], FDescending[1], item.Order2, item.Rank2);
    return item;
  }
  // An item's ORDER BY value as a rank (NULL first) and an unsigned number
  // of the same order, both reversed for DESC.
  static void SortOrderOf(const TKeyPart& part, bool descending, uint64_t& order, uint32_t& rank) {
    const bool null = part.Kind == kNull;
    order = null ? 0 : static_cast<uint64_t>(part.Order) ^ (uint64_t{1} << 63);
    rank = null ? 0u : 1u;
    if (descending) {
      order = ~order;
      rank ^= 1u;
    }
  }
  // Whether the second ORDER BY item's numbers order the rows the first
  // item's numbers leave equal as RowLess would: both items are numbers of
  // one kind each (or NULL) in every row of the batch, so that each item's
  // Compare is its numbers' order. Text needs its collation, and the rows
  // of equal text are not told apart by the first item's number.
  bool SecondKeySorts() const {
    const size_t parts = FColumns.size();
    if (parts < 2) return false;
    uint32_t firstKinds = 0;
    uint32_t secondKinds = 0;
    for (const int32_t row : FOrder) {
      const TKeyPart* keys = &FKeys[static_cast<size_t>(row) * parts];
      firstKinds |= 1u << keys[0].Kind;
      secondKinds |= 1u << keys[1].Kind;
    }
    const auto oneNumberKind = [](uint32_t kinds) {
      kinds &= ~(1u << kNull);
      return kinds == 0 || kinds == (1u << kInteger) || kinds == (1u << kDouble);
    };
    return oneNumberKind(firstKinds) && oneNumberKind(secondKinds);
  }

  // The batch as rows rows (new ones with zero bytes).
  void ResizeStored(size_t rows) {
    FKeys.resize(rows * FColumns.size());
    FBytes.resize(rows * FRowSize);
    FSequence.resize(rows);
    FOrder.resize(rows);
  }

  // Key order, then the order the rows came in.
  bool RowLess(int32_t a, int32_t b) const {
    const size_t parts = FColumns.size();
    for (size_t c = 0; c < parts; ++c) {
      const TKeyPart& partA = FKeys[static_cast<size_t>(a) * parts + c];
      int32_t order = Compare(partA, FKeys[static_cast<size_t>(b) * parts + c]);
      if (order == 0 && partA.Kind == kText) order = CompareText(c, a, b);
      if (order != 0) return FDescending[c] ? order > 0 : order < 0;
    }
    return FSequence[static_cast<size_t>(a)] < FSequence[static_cast<size_t>(b)];
  }
  struct TLess {
    const TOrderedRows* Rows;
    bool operator()(int32_t a, int32_t b) const { return Rows->RowLess(a, b); }
  };
  TLess Less() const { return TLess{this}; }

  // Whether ORDER BY item (of the result column column, descending or not)
  // is key column item of the result's "__OrderBy" index, whose collation
  // for it comes back: the index then orders the item's text so.
  static bool OrderIndexCollation(const TCVNExprToken* orderBy, TCVNQueryResultTableManager& table,
                                  int32_t item, int32_t column, bool descending, int32_t& collation) {
    TCVNIndexes& indexes = table.TableIndexes();
    TCVNColumns& columns = table.TableColumns();
    for (int32_t i = 0; i < indexes.Count(); ++i) {
      TCVNIndex& index = indexes.GetIndex(i);
      if (!SameTextIgnoreCase(index.Name(), u"__OrderBy")) continue;
      const TCVNIndexColumns& parts = index.IndexColumns();
      if (index.IsTextIndex() || parts.Count() != orderBy->NumArguments() || item >= parts.Count())
        return false;
      const TCVNIndexColumn& part = parts.GetIndexColumn(item);
      if (part.SourceColumn() != &columns.GetColumn(column) || part.Descending() != descending) return false;
      collation = part.Collation();
      return true;
    }
    return false;
  }
  // The comparisons of the text items, planned on the row bytes as the
  // index plans its key bytes (the slots lie at the columns' offsets less
  // the row header), once the rows' character set is known.
  void PrepareTextOrders(int32_t characterSet) {
    if (!FTextOrders.empty()) return;
    TCVNColumns& columns = FTable.TableColumns();
    FTextOrders.resize(FColumns.size());
    for (size_t c = 0; c < FColumns.size(); ++c) {
      if (FCollations[c] < 0) continue;
      const TCVNColumn& column = columns.GetColumn(FColumns[c]);
      auto order = std::make_unique<TTextOrder>();
      TCVNKeyColumnPlan plan;
      plan.Kind = characterSet == csUnicode ? TCVNKeyColumnKind::UnicodeText : TCVNKeyColumnKind::AnsiText;
      plan.DataType = CVN_TYPE_CHAR;
      plan.Offset = column.RowOffset() - CVN_ROW_HEADER_SIZE;
      plan.Shape = {CVN_TYPE_CHAR, column.SubType(), column.Length(), CharacterSetCharSize(characterSet)};
      plan.Collation = FCollations[c];
      order->Plan.Add(plan);
      order->Plan.SetCharacterSet(characterSet);
      order->Order = std::make_unique<TCVNIndexEntryOrder>(order->Plan);
      FTextOrders[c] = std::move(order);
    }
  }
  // Text item c of the rows in slots a and b, neither NULL.
  int32_t CompareText(size_t c, int32_t a, int32_t b) const {
    return FTextOrders[c]->Order->Compare(FBytes.data() + static_cast<size_t>(a) * FRowSize,
                                          FBytes.data() + static_cast<size_t>(b) * FRowSize);
  }
  struct TTextOrder {
    TCVNIndexKeyPlan Plan;
    std::unique_ptr<TCVNIndexEntryOrder> Order;  // over Plan
  };

  // The batch's buffers, kept by the thread from one ordered result to the
  // next while they are small, and by the query for its next run past that
  // (KeepBuffers): buffers of this size come from memory the allocator maps
  // afresh, and every page of it is faulted in again.
 public:
  struct TBuffers {
    std::vector<TKeyPart> Keys;
    std::vector<uint8_t> Bytes;
    std::vector<int64_t> Sequence;
    std::vector<int32_t> Order;
    std::vector<TSortItem> SortItems;
    std::vector<TSortItem> SortSpare;
    std::vector<const uint8_t*> Rows;
    void Swap(TBuffers& other) noexcept {
      Keys.swap(other.Keys);
      Bytes.swap(other.Bytes);
      Sequence.swap(other.Sequence);
      Order.swap(other.Order);
      SortItems.swap(other.SortItems);
      SortSpare.swap(other.SortSpare);
      Rows.swap(other.Rows);
    }
    void Clear() noexcept {
      Keys.clear();
      Bytes.clear();
      Sequence.clear();
      Order.clear();
      SortItems.clear();
      SortSpare.clear();
      Rows.clear();
    }
    size_t Capacity() const noexcept {
      return Keys.capacity() * sizeof(TKeyPart) + Bytes.capacity() + Sequence.capacity() * sizeof(int64_t) +
             Order.capacity() * sizeof(int32_t) +
             (SortItems.capacity() + SortSpare.capacity()) * sizeof(TSortItem) +
             Rows.capacity() * sizeof(const uint8_t*);
    }
  };

 private:
  static constexpr size_t kKeptBufferBytes = 4 * 1024 * 1024;
  void TakeBuffers() noexcept;
  void KeepBuffers() noexcept;

  std::vector<int32_t> FColumns;
  std::vector<int32_t> FTypes;   // of each ORDER BY item's result column
  std::vector<int32_t> FScales;  // the same columns' scales
  std::vector<bool> FDescending;
  std::vector<int32_t> FCollations;  // of each text item in the result index; -1 for others
  bool FHasText = false;
  bool FSecondKey = false;  // SecondKeySorts for the batch being sorted
  TCVNQueryResultTableManager& FTable;
  TKeptBuffers& FKept;
  std::vector<std::unique_ptr<TTextOrder>> FTextOrders;  // by item; made by PrepareTextOrders
  bool FExact = true;                                    // every ORDER BY item compared here
  size_t FRowSize = 0;
  size_t FMaxRows = 0;
  size_t FLimit = 0;
  size_t FStoredNext = 0;  // the next row's place between OpenStored and CloseStored
  bool FDropped = false;
  int64_t FNextSequence = 0;
  TBuffers FBuffers;
  std::vector<TKeyPart>& FKeys = FBuffers.Keys;
  std::vector<uint8_t>& FBytes = FBuffers.Bytes;
  std::vector<int64_t>& FSequence = FBuffers.Sequence;  // by slot: when the row came
  std::vector<int32_t>& FOrder = FBuffers.Order;  // slots; a heap with the last kept row first while limited
  std::vector<TSortItem>& FSortItems = FBuffers.SortItems;
  std::vector<TSortItem>& FSortSpare = FBuffers.SortSpare;  // the other side of the byte passes
  std::vector<const uint8_t*>& FRows = FBuffers.Rows;       // the sorted rows' bytes for AppendOrderedRows
};

}  // namespace

struct TCVNQueryManager::TOrderedBuffers {
  TOrderedRows::TBuffers Buffers;
};

void TCVNQueryManager::TOrderedBuffersFree::operator()(TOrderedBuffers* buffers) const noexcept {
  delete buffers;
}

namespace {

void TOrderedRows::TakeBuffers() noexcept {
  if (!Active()) return;
  if (FKept && FKept->Buffers.Capacity() > 0)
    FBuffers.Swap(FKept->Buffers);
  else
    TCVNThreadKept<TBuffers>::Take(FBuffers);
}

void TOrderedRows::KeepBuffers() noexcept {
  if (!Active()) return;
  FBuffers.Clear();
  if (FBuffers.Capacity() <= kKeptBufferBytes) {
    TCVNThreadKept<TBuffers>::Keep(FBuffers, kKeptBufferBytes);
    return;
  }
  // Too large for the thread: kept by the query for its next run.
  try {
    if (!FKept) FKept.reset(new TCVNQueryManager::TOrderedBuffers);
    FBuffers.Swap(FKept->Buffers);
  } catch (...) {
    // Without room to keep them, they go with the batch.
  }
}

// Stores the batch's rows in order; into an empty result index their keys
// load in one pass after them.
template <typename TStore>
void StoreOrdered(TCVNQueryResultTableManager& table, TOrderedRows& ordered, TCVNRowValues& values,
                  TStore&& store) {
  const bool sorted = table.BeginSortedInsert();
  // The insert's error is the one reported, not the end's.
  const TCVNFinally end([&table, sorted] {
    if (sorted) table.EndSortedInsert();
  });
  ordered.StoreAll(values, store);
}

// A select item read from the source row's stored bytes: its slot (flag
// and number) copied to the result row's at To (after the header).
struct TStoredItem {
  int32_t From = 0;
  int32_t To = 0;
  int32_t Length = 0;
};

// How an ordered plain result reads its rows from the stored bytes of its
// one source table instead of through the cursor: every select item is a
// column of that table stored as a number (or decimal) of the result
// column's very type, size and scale, so its slot is the result's as
// EvaluateResultRow would copy it. Empty items when some item is not.
bool PlanStoredItems(const TCVNExprToken& select, const TCVNCursorValue& driver, TCVNRowsetManager& source,
                     TCVNColumns& result, std::vector<TStoredItem>& items) {
  items.clear();
  TCVNColumns& columns = source.Columns();
  for (int32_t i = 0; i < select.NumArguments(); ++i) {
    const TCVNExprToken* expr = select.Argument(i)->Argument(CVN_SELECTCOLUMN_EXPR);
    if (expr == nullptr || expr->TokenType() != ttCOLUMNREF || expr->SourceToken() == nullptr ||
        CursorValueOf(expr->SourceToken()->Value()) != &driver)
      return false;
    const int32_t position = expr->Position();
    if (position < 0 || position >= columns.Count() || i + 1 >= result.Count()) return false;
    const TCVNColumn& from = columns.GetColumn(position);
    const TCVNColumn& to = result.GetColumn(i + 1);
    const int32_t type = from.DataType();
    const int32_t size = type == CVN_TYPE_DECIMAL ? 8 : SlotNumberSize(type);
    if (size == 0 || from.Computed() || to.Computed() || from.IsBlobColumn() || expr->DataType() != type ||
        to.DataType() != type || to.SubType() != from.SubType() || to.Scale() != from.Scale() ||
        from.Size() != size || to.Size() != size || from.RowOffset() < 0 ||
        from.RowOffset() + 1 + size > source.BufferStreamSize() || to.RowOffset() < CVN_ROW_HEADER_SIZE)
      return false;
    items.push_back({from.RowOffset(), to.RowOffset() - CVN_ROW_HEADER_SIZE, 1 + size});
  }
  return !items.empty();
}

// Reads the rows cursor shows from the table's stored bytes into ordered,
// as PlanStoredItems planned; a row's number orders rows of equal ORDER BY
// values, as the cursor walks them in ascending order. With stillGoing, it
// is asked before each row after the first, as before each step of the
// cursor: once it says no, the rows read so far are all that is kept. False
// when stopped (by it or by the session).
bool ReadStoredRows(TCVNLocalCursor& cursor, const std::vector<TStoredItem>& items, TOrderedRows& ordered,
                    const std::function<bool()>* stillGoing, int64_t& rowsRead) {
  const size_t parts = ordered.KeyCount();
  std::vector<int32_t> keyFrom(parts);
  std::vector<int32_t> keyType(parts);
  for (size_t c = 0; c < parts; ++c) {
    keyFrom[c] = items[static_cast<size_t>(ordered.KeyColumn(c) - 1)].From;
    keyType[c] = ordered.KeyType(c);
  }
  // A slot is copied with a copy of its fixed length where it has one of
  // the usual lengths: no call to copy a few bytes.
  const auto copySlot = [](uint8_t* to, const uint8_t* from, int32_t length) {
    switch (length) {
      case 5:
        std::memcpy(to, from, 5);
        break;
      case 9:
        std::memcpy(to, from, 9);
        break;
      case 3:
        std::memcpy(to, from, 3);
        break;
      default:
        std::memcpy(to, from, static_cast<size_t>(length));
        break;
    }
  };
  // Bytes of no select item and of a NULL one stay zero, as in a fresh
  // result row.
  const auto copyItems = [&](uint8_t* row, const uint8_t* bytes) {
    for (const TStoredItem& item : items) {
      const uint8_t* from = bytes + item.From;
      if (!SlotNull(from)) copySlot(row + item.To, from, item.Length);
    }
  };
  std::vector<TOrderedRows::TKeyPart> keys(parts);
  TCVNCursorTableManager& table = cursor.TableManager();
  const TCVNSparseBitmap* shown = cursor.FilterBitmapInEffect() ? &cursor.FilterBitmap() : nullptr;
  TCVNFilterRowsetNavigator& scan = cursor.ScanNavigator();
  // Without a limit every row goes into the batch, at most one per block,
  // or one per set bit of the rows shown: room for a whole table's rows
  // that a few hundred use is taken from and given back to the system on
  // every run once it passes what the thread keeps.
  const bool limited = ordered.Limited();
  if (!limited)
    ordered.OpenStored(static_cast<size_t>(
        std::max(shown != nullptr ? shown->TotalBitsSet() : table.RowsetManager().LastNumber(), 0)));
  bool complete = false;
  bool stopped = false;
  try {
    complete = scan.VisitStoredRows(shown, [&](int32_t number, const uint8_t* bytes) {
      if (stopped) return;
      if (stillGoing != nullptr && rowsRead > 0 && !(*stillGoing)()) {
        stopped = true;
        return;
      }
      ++rowsRead;
      if (!limited) {
        const auto [rowKeys, row] = ordered.KeepStored(number);
        for (size_t c = 0; c < parts; ++c)
          rowKeys[c] = TOrderedRows::SlotKeyPart(bytes + keyFrom[c], keyType[c]);
        copyItems(row, bytes);
        return;
      }
      const auto keyPart = [&](size_t c) {
        return TOrderedRows::SlotKeyPart(bytes + keyFrom[c], keyType[c]);
      };
      // A row past the kept ones costs its key comparison alone.
      if (!ordered.KeepsStored(keyPart, number)) return;
      for (size_t c = 0; c < parts; ++c) keys[c] = keyPart(c);
      copyItems(ordered.AddStored(keys.data(), number), bytes);
    });
  } catch (...) {
    if (!limited) ordered.CloseStored();
    table.UnlockReadObject();
    throw;
  }
  if (!limited) ordered.CloseStored();
  table.UnlockReadObject();
  return complete && !stopped;
}

// Stores the rows of the one batch of a result in the order of its index,
// which the table then builds only when something needs it; a reader walks
// the rows as they lie. Otherwise as StoreOrdered.
template <typename TStore>
void StoreInIndexOrder(TCVNQueryResultTableManager& table, TOrderedRows& ordered, TCVNRowValues& values,
                       TStore&& store) {
  if (!ordered.Exact() || !table.BeginOrderedInsert()) return StoreOrdered(table, ordered, values, store);
  try {
    ordered.StoreAll(values, store, &table);
  } catch (...) {
    EndFailedOrderedInsert(table);
    throw;
  }
  table.EndOrderedInsert(true);
}

}  // namespace

bool TCVNQueryManager::BuildPlain(bool wantProgress) {
  bool continueRun = true;
  bool found = false;
  if (FContinuingResult) {
    found = FPendingSourceRow;
  } else {
    if (!PrepareSources(wantProgress)) return false;
    found = FirstSourceRow(wantProgress, continueRun);
  }
  FPendingSourceRow = false;
  TOrderedRows ordered(FOrderedResult && !FRowsStoredOneByOne ? Query().Argument(CVN_QUERY_ORDERBY) : nullptr,
                       *FResultTableManager, FOrderedBuffers);
  // Ranged and ordered, the rows past the range's end are never shown.
  const bool keepFirst = FKeepTopRows && FRangedResult && FEndRange > 0 && !FMergedResult &&
                         !FMergedInputResult && Query().Argument(CVN_QUERY_NEXT) == nullptr &&
                         ordered.KeepFirst(static_cast<size_t>(FEndRange));
  // Once the kept rows fill the range, most rows come after the last one:
  // when every select item reads a column as it stands (nothing to compute,
  // nothing that can fail), their ORDER BY values are compared before the
  // result row is built, and such rows are passed over.
  std::vector<TCVNExprToken*> keyExprs;
  std::vector<const TCVNValue*> keyValues;
  bool batchStored = false;
  if (keepFirst) {
    const TCVNExprToken* select = SelectClause();
    bool plainColumns = select != nullptr;
    for (int32_t i = 0; plainColumns && i < select->NumArguments(); ++i) {
      const TCVNExprToken* expr = select->Argument(i)->Argument(CVN_SELECTCOLUMN_EXPR);
      plainColumns = expr != nullptr && expr->TokenType() == ttCOLUMNREF;
    }
    for (size_t c = 0; plainColumns && c < ordered.KeyCount(); ++c)
      keyExprs.push_back(select->Argument(ordered.KeyColumn(c) - 1)->Argument(CVN_SELECTCOLUMN_EXPR));
    keyValues.resize(keyExprs.size());
  }
  // A plain table's rows with nothing to test and every select item a
  // stored column: read from their stored bytes, none made into values.
  // The first row is evaluated as usual, which readies the result row.
  TCVNCursorValue* driver = found ? DriverValue() : nullptr;
  std::vector<TStoredItem> storedItems;
  if (driver != nullptr && ordered.Active() && !FContinuingResult && FromClause()->NumArguments() == 1 &&
      (JoinsOf(*FromClause()->Argument(0)) == nullptr ||
       JoinsOf(*FromClause()->Argument(0))->NumArguments() == 0) &&
      !ordered.HasText() && driver->Cursor() != nullptr &&
      typeid(*driver->Cursor()) == typeid(TCVNLocalCursor) && !driver->Cursor()->TableManager().ShowsView() &&
      ordered.FitsOneBatch(driver->Cursor()->TableManager().RowsetManager().LastNumber())) {
    const TCVNExprToken* where = WhereClause();
    bool noConditions = true;
    for (int32_t w = 0; where != nullptr && w < where->NumArguments(); ++w)
      noConditions = noConditions && where->Argument(w) == nullptr;
    if (noConditions && SelectClause() != nullptr &&
        PlanStoredItems(*SelectClause(), *driver, driver->Cursor()->TableManager().RowsetManager(),
                        FResultTableManager->TableColumns(), storedItems)) {
      Rows().EvaluateResultRow(FConditions.Evaluator(), Query());
      int64_t rowsRead = 0;
      const std::function<bool()> stillGoing = [this] { return FHost.CheckProgressInterval(); };
      continueRun = ReadStoredRows(*driver->Cursor(), storedItems, ordered,
                                   wantProgress ? &stillGoing : nullptr, rowsRead) &&
                    continueRun;
      FRowsVisited += rowsRead;
      found = false;
    }
  }
  for (; found; found = NextSourceRow(wantProgress, continueRun)) {
    // Unordered, a ranged result stops at its end; a later run with a
    // larger range goes on from this row.
    if (!FOrderedResult && FEndRange != -1 && FResultTableManager->RowCount() >= FEndRange) {
      FPendingSourceRow = true;
      break;
    }
    if (!WhereConditionsTrue()) continue;
    if (!keyExprs.empty()) {
      bool evaluated = true;
      for (size_t c = 0; c < keyExprs.size() && evaluated; ++c) {
        FConditions.Evaluator().Evaluate(keyExprs[c]);
        const TCVNValue* value = keyExprs[c]->Value();
        // The source row's own value: its reference is followed once.
        keyValues[c] = value != nullptr ? &ReadThrough(*value) : nullptr;
        evaluated = value != nullptr;
      }
      if (evaluated && ordered.DropsAtOnce(keyValues.data())) continue;
    }
    Rows().EvaluateResultRow(FConditions.Evaluator(), Query());
    if (!ordered.Active()) {
      InsertResultRow();
      continue;
    }
    ordered.Add(Rows().ResultRowValues());
    if (ordered.Full()) {
      // The count of rows visited stands still while a batch is stored:
      // the batch flushes once, after it.
      StoreOrdered(*FResultTableManager, ordered, Rows().ResultRowValues(),
                   [this] { InsertResultRow(false); });
      FResultTableManager->FlushBatchUpdate();
      batchStored = true;
    }
  }
  // Also when stopped: the rows gathered so far are stored. All in one
  // batch of a result that nothing merges into, they are stored in the
  // order of the result index, whose keys wait until something needs them;
  // a ranged result's cursor needs them at once.
  const bool alone = !batchStored && !FMergedResult && !FMergedInputResult && !FRangedResult &&
                     Query().Argument(CVN_QUERY_NEXT) == nullptr && FResultTableManager->RowCount() == 0;
  if (ordered.Active() && alone)
    StoreInIndexOrder(*FResultTableManager, ordered, Rows().ResultRowValues(),
                      [this] { InsertResultRow(false); });
  else if (ordered.Active())
    StoreOrdered(*FResultTableManager, ordered, Rows().ResultRowValues(), [this] { InsertResultRow(false); });
  if (keepFirst && ordered.Dropped()) FTopRowsKept = FEndRange;
  if (!continueRun) return false;
  Rows().UseOrderByIndex();
  return true;
}

}  // namespace cvn
