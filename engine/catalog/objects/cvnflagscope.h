#pragma once
// TCVNFlagScope: sets a re-entrance flag for the time of one call and clears
// it again however the call ends. Collections whose duplicate checks reach into
// each other (users and roles, tables and views, procedures and functions) use
// it to stop the check from coming back to them.

namespace cvn {

class TCVNFlagScope {
 public:
  explicit TCVNFlagScope(bool& flag) noexcept : FFlag(flag) { FFlag = true; }
  ~TCVNFlagScope() { FFlag = false; }
  TCVNFlagScope(const TCVNFlagScope&) = delete;
  TCVNFlagScope& operator=(const TCVNFlagScope&) = delete;

 private:
  bool& FFlag;
};

}  // namespace cvn
