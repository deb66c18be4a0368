#pragma once
// Root classes of the engine: every engine class descends from TCVNBaseObject;
// objects addressed by number (sessions, statements, cursors, ...) descend from
// TCVNHandleObject, whose Handle a handle table hands out.

#include <cstdint>

namespace cvn {

class TCVNBaseObject {
 public:
  TCVNBaseObject() = default;
  virtual ~TCVNBaseObject() = default;
  TCVNBaseObject(const TCVNBaseObject&) = default;
  TCVNBaseObject& operator=(const TCVNBaseObject&) = default;
};

class TCVNHandleObject : public TCVNBaseObject {
 public:
  int32_t Handle() const noexcept { return FHandle; }
  void SetHandle(int32_t handle) noexcept { FHandle = handle; }

 private:
  int32_t FHandle = 0;  // 0 while the object is in no handle table
};

}  // namespace cvn
