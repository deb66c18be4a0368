#pragma once
// What an ALTER of a table's definition must rebuild: the states that a
// changed column, index, constraint or table reports (TCVNAlterState, values 0
// to 21 in this order), gathered into a 32-bit set; and the interface of the
// objects (indexes, constraints) that a change of a column reaches through
// the column's dependencies. Plain values; any thread may use them.

#include <cstdint>
#include <initializer_list>

namespace cvn {

class TCVNColumn;

enum TCVNAlterState : uint8_t {
  asRebuild = 0,
  asRebuildAll = 1,
  asRebuildRows = 2,
  asRebuildIndexes = 3,
  asRebuildAllIndexes = 4,
  asRebuildUpdates = 5,
  asIdentityColumnsAltered = 6,
  asColumnsAltered = 7,
  asColumnAdded = 8,
  asColumnAltered = 9,
  asColumnDropped = 10,
  asIndexesAltered = 11,
  asIndexesDropped = 12,
  asConstraintsAltered = 13,
  asKeyConstraintAdded = 14,
  asKeyConstraintAltered = 15,
  asKeyConstraintDropped = 16,
  asCheckConstraintAdded = 17,
  asCheckConstraintAltered = 18,
  asCheckConstraintDropped = 19,
  asIndexAltered = 20,
  asRebuildIndex = 21,
};

// A set of alter states: state n is bit n.
class TCVNAlterStates {
 public:
  constexpr TCVNAlterStates() noexcept = default;
  constexpr TCVNAlterStates(std::initializer_list<TCVNAlterState> states) noexcept {
    for (TCVNAlterState state : states) Include(state);
  }
  static constexpr TCVNAlterStates FromBits(uint32_t bits) noexcept {
    TCVNAlterStates set;
    set.FBits = bits;
    return set;
  }

  constexpr uint32_t Bits() const noexcept { return FBits; }
  constexpr bool Contains(TCVNAlterState state) const noexcept { return (FBits & Bit(state)) != 0; }
  constexpr bool Empty() const noexcept { return FBits == 0; }
  constexpr void Include(TCVNAlterState state) noexcept { FBits |= Bit(state); }
  constexpr void Exclude(TCVNAlterState state) noexcept { FBits &= ~Bit(state); }
  constexpr TCVNAlterStates& operator+=(TCVNAlterStates other) noexcept {
    FBits |= other.FBits;
    return *this;
  }
  friend constexpr TCVNAlterStates operator+(TCVNAlterStates a, TCVNAlterStates b) noexcept {
    return FromBits(a.FBits | b.FBits);
  }
  friend constexpr bool operator==(TCVNAlterStates, TCVNAlterStates) noexcept = default;

 private:
  static constexpr uint32_t Bit(TCVNAlterState state) noexcept { return uint32_t{1} << state; }
  uint32_t FBits = 0;
};

// An object that depends on a column and must follow when the column's type,
// size, collation or expression changes (an index, a constraint). It marks
// itself altered, adjusts what follows the column, and adds what the table
// must rebuild for it.
class TCVNColumnDependent {
 public:
  virtual ~TCVNColumnDependent() = default;
  virtual void ColumnAltered(TCVNColumn& column, TCVNAlterStates& states) = 0;
};

}  // namespace cvn
