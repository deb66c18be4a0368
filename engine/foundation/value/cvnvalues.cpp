/*
 * Keeps a tuple of values in a vector of slots: the vector's size is the capacity and the first
 * FCount slots are in use. Each slot carries its own release flag, so owned and borrowed values
 * can stand side by side in one list. The Add and Insert overloads share one insertion routine,
 * and shrinking, emptying and destruction release slots from the end. Load reads what Save wrote,
 * in the same order, and FindValue relies on a list already sorted under the collation it is
 * given.
 */
#include "engine/foundation/value/cvnvalues.h"

#include <algorithm>
#include <stdexcept>

#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/base/cvnerrorcodes.h"
#include "engine/foundation/io/cvnstream.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn {

namespace {
constexpr int32_t kCapacityStep = 8;

// A value count that the stream cannot hold (each value takes at least its
// null flag byte) is refused before anything is allocated.
[[noreturn]] void RaiseBadCount(int32_t count, int64_t available) {
  throw ECVNCorruptData(
      FormatStr(u"%s values cannot fit in %s bytes", {IntToStr16(count), IntToStr16(available)}));
}
}  // namespace

void TCVNValues::TSlotRelease::operator()(TCVNValue* value) const noexcept {
  if (Owned) delete value;
}

TCVNValues::TCVNValues(int32_t characterSet) : TCVNValues(characterSet, true) {}

// The flag decides how Assign works and whether Load may create values. Who frees a value is
// settled per slot by the overload that stored it, so even a borrowing list frees a value handed
// over as a unique_ptr.
TCVNValues::TCVNValues(int32_t characterSet, bool ownsValues)
    : FCharacterSet(characterSet), FOwnsValues(ownsValues) {}

TCVNValues::~TCVNValues() { ReleaseFrom(0); }

// Empties the slots but leaves FCount and the capacity alone; a caller that drops slots in use
// must adjust the count itself.
void TCVNValues::ReleaseFrom(int32_t index) {
  for (int32_t i = Capacity() - 1; i >= index; --i) FItems[static_cast<size_t>(i)].reset();
}

void TCVNValues::SetCapacity(int32_t value) {
  // The rounding also limits shrinking: with 10 values, a request for 3 gives capacity 8, so the
  // last two values are released and the count becomes 8, not 3.
  const int32_t capacity = RoundUpToMultiple(std::max(value, 0), kCapacityStep);
  if (capacity == Capacity()) return;
  if (capacity < FCount) {
    ReleaseFrom(capacity);
    FCount = capacity;
  }
  FItems.resize(static_cast<size_t>(capacity));
}

std::unique_ptr<TCVNValue> TCVNValues::CreateValue(int32_t) { return nullptr; }

void TCVNValues::InsertSlot(int32_t insertPos, TSlot slot) {
  // The slot already holds the value here, so an owned value is freed when a bad position throws.
  if (insertPos < 0 || insertPos > FCount)
    throw std::out_of_range("TCVNValues: insert position out of range");
  // Makes room for the shift below, whose iterators are taken afterwards because a resize can move
  // the slots. It also trims a larger reserve: count 3 with capacity 64 ends at capacity 8.
  SetCapacity(FCount + 1);
  std::move_backward(FItems.begin() + insertPos, FItems.begin() + FCount, FItems.begin() + FCount + 1);
  FItems[static_cast<size_t>(insertPos)] = std::move(slot);
  ++FCount;
}

void TCVNValues::Add(TCVNValue& value) { InsertSlot(FCount, TSlot(&value, TSlotRelease{false})); }

void TCVNValues::Add(std::unique_ptr<TCVNValue> value) {
  InsertSlot(FCount, TSlot(value.release(), TSlotRelease{true}));
}

void TCVNValues::Insert(int32_t insertPos, TCVNValue& value) {
  InsertSlot(insertPos, TSlot(&value, TSlotRelease{false}));
}

void TCVNValues::Insert(int32_t insertPos, std::unique_ptr<TCVNValue> value) {
  InsertSlot(insertPos, TSlot(value.release(), TSlotRelease{true}));
}

std::unique_ptr<TCVNValue> TCVNValues::Delete(int32_t deletePos) {
  if (FCount == 0) return nullptr;
  if (deletePos < 0 || deletePos >= FCount)
    throw std::out_of_range("TCVNValues: delete position out of range");
  TSlot slot = std::move(FItems[static_cast<size_t>(deletePos)]);
  std::move(FItems.begin() + deletePos + 1, FItems.begin() + FCount, FItems.begin() + deletePos);
  FItems[static_cast<size_t>(FCount - 1)].reset();
  --FCount;
  // The pointer leaves the slot before the slot's destructor could free it. A borrowed value
  // yields null, so a null result does not mean that nothing was removed.
  const bool owned = slot.get_deleter().Owned;
  TCVNValue* value = slot.release();
  return owned ? std::unique_ptr<TCVNValue>(value) : nullptr;
}

void TCVNValues::DeleteAll() {
  ReleaseFrom(0);
  FCount = 0;
}

void TCVNValues::Clear() {
  for (int32_t i = 0; i < FCount; ++i)
    if (TCVNValue* value = Items(i)) value->SetNull(true);
}

void TCVNValues::Assign(const TCVNValues& fromValues) {
  if (&fromValues == this) return;
  if (FOwnsValues) {
    // Only indexes present in both lists are assigned; the count stays, and surplus values on
    // either side are left as they are.
    const int32_t count = std::min(FCount, fromValues.FCount);
    for (int32_t i = 0; i < count; ++i) {
      TCVNValue* target = Items(i);
      const TCVNValue* source = fromValues.Items(i);
      if (target != nullptr && source != nullptr) target->Assign(*source);
    }
    return;
  }
  // Borrow FromValues' references for the own count; where FromValues is
  // shorter, the own later references stay.
  SetCapacity(fromValues.FCount);
  for (int32_t i = 0; i < fromValues.FCount; ++i)
    FItems[static_cast<size_t>(i)] = TSlot(fromValues.Items(i), TSlotRelease{false});
  // Drops the references taken beyond the own count: with 2 own values and 5 in FromValues, slots
  // 2 to 4 are filled above and emptied again here.
  ReleaseFrom(FCount);
}

int32_t TCVNValues::Compare(const TCVNValues& valuesToCompare, int32_t partialLength,
                            bool caseInsensitive) const {
  const int32_t count = std::min(FCount, valuesToCompare.FCount);
  // PartialLength applies only if the loop reaches this index. With 2 own values against 3, index
  // 2 is never compared, so both compared values are matched in full.
  const int32_t lastOther = valuesToCompare.FCount - 1;
  for (int32_t i = 0; i < count; ++i) {
    const TCVNValue& own = *Items(i);
    const TCVNValue& other = *valuesToCompare.Items(i);
    const int32_t result = own.IsText() ? own.Compare(other, i == lastOther ? partialLength : 0,
                                                      caseInsensitive, own.Collation())
                                        : own.Compare(other, 0, false, 0);
    if (result != 0) return result;
  }
  return 0;
}

void TCVNValues::Save(TCVNMemoryStream& stream) const {
  stream.WriteInteger(FCount);
  for (int32_t i = 0; i < FCount; ++i) {
    const TCVNValue* value = Items(i);
    if (value == nullptr) throw std::logic_error("TCVNValues: saving an empty slot");
    value->Save(stream);
  }
}

void TCVNValues::Load(TCVNMemoryStream& stream) {
  const int32_t count = stream.ReadInteger();
  if (count < 0 || count > stream.Available()) RaiseBadCount(count, stream.Available());
  // Every value the stream holds needs a place before anything changes: a
  // borrowing list (or one without a factory) has nothing to read a missing
  // value into, and reading on would take the following values from the
  // wrong place, so more values than it has are not one of its tuples.
  std::vector<std::unique_ptr<TCVNValue>> created;
  for (int32_t i = 0; i < count; ++i) {
    if (i < Capacity() && FItems[static_cast<size_t>(i)]) continue;
    std::unique_ptr<TCVNValue> value = FOwnsValues ? CreateValue(i) : nullptr;
    if (!value)
      throw ECVNCorruptData(
          FormatStr(u"%s values for a list that can take %s", {IntToStr16(count), IntToStr16(i)}));
    created.resize(static_cast<size_t>(count));
    created[static_cast<size_t>(i)] = std::move(value);
  }
  SetCapacity(count);
  // SetCapacity stops at a multiple of 8, so loading 3 values into a list of 10 leaves 8 slots;
  // this releases slots 3 to 7.
  if (count < FCount) ReleaseFrom(count);
  FCount = count;
  for (int32_t i = 0; i < count; ++i) {
    TSlot& slot = FItems[static_cast<size_t>(i)];
    if (!slot) slot = TSlot(created[static_cast<size_t>(i)].release(), TSlotRelease{true});
    slot->Load(stream);
  }
}

int32_t TCVNValues::FindValue(const TCVNValue& value, int32_t findCollation, int32_t& valueIndex) const {
  valueIndex = 0;
  if (FCount == 0) return 1;
  int32_t low = 0, high = FCount - 1, middle = 0, result = 0;
  while (low <= high) {
    middle = low + (high - low) / 2;
    result = Items(middle)->Compare(value, 0, false, findCollation);
    if (result < 0) {
      low = middle + 1;
    } else if (result > 0) {
      high = middle - 1;
    } else {
      valueIndex = middle;
      return 0;
    }
  }
  // The last probe has narrowed the range to this place. In 10, 20, 30, a search for 25 ends at 30
  // with a positive result and index 2; a search for 35 ends there with a negative result and
  // index 3.
  valueIndex = result < 0 ? middle + 1 : middle;
  return result;
}

// ---- Key values ------------------------------------------------------------------

TCVNKeyValues::TCVNKeyValues(int32_t characterSet) : TCVNValues(characterSet, false) {}

void TCVNKeyValues::Assign(const TCVNValues& fromValues) {
  TCVNValues::Assign(fromValues);
  // A source that is no key list has no row ID to give, so the present one stays.
  if (const auto* keys = dynamic_cast<const TCVNKeyValues*>(&fromValues)) SetRowID(keys->RowID());
}

int32_t TCVNKeyValues::Compare(const TCVNValues& valuesToCompare, int32_t partialLength,
                               bool caseInsensitive) const {
  const int32_t count = std::min(Count(), valuesToCompare.Count());
  const int32_t lastOther = valuesToCompare.Count() - 1;
  for (int32_t i = 0; i < count; ++i) {
    const TCVNValue& own = *Items(i);
    const TCVNValue& other = *valuesToCompare.Items(i);
    const int32_t result = own.IsText() ? own.Compare(other, i == lastOther ? partialLength : 0,
                                                      caseInsensitive, GetColumnCollation(i))
                                        : own.Compare(other, 0, false, 0);
    // Negating covers NULL as well, so a NULL that orders first ascending orders last in a
    // descending column.
    if (result != 0) return GetColumnDescending(i) ? -result : result;
  }
  return 0;
}

void TCVNKeyValues::Save(TCVNMemoryStream& stream) const {
  TCVNValues::Save(stream);
  stream.WriteInteger(RowID());
}

void TCVNKeyValues::Load(TCVNMemoryStream& stream) {
  // The values come first, as Save wrote them; if they are refused, the exception leaves the row
  // ID unchanged.
  TCVNValues::Load(stream);
  SetRowID(stream.ReadInteger());
}

}  // namespace cvn
