#pragma once
// Helpers of the storage tests: a private temporary folder, and file managers
// with the settings a test needs.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "engine/storage/backends/cvnosfilemgr.h"

namespace cvn::test {

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes.
class TTempFolder {
 public:
  TTempFolder();
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  // The folder's path with name appended, as engine text.
  std::u16string Path(const std::string& name = "") const;
  std::string NativePath(const std::string& name = "") const { return FPath + "/" + name; }

 private:
  std::string FPath;
};

// An operating-system manager as the engine runs it without buffered I/O:
// files are shared with other processes, byte-range locks go to the file
// system.
class TSharedOSFileManager : public TCVNOSFileManager {
 protected:
  bool GetExclusiveFileAccess() override { return false; }
};

// Shared operating-system files (behind block caches when TBaseFile is
// TCVNBufferedOSFile) with the flush-to-disk setting a test chooses; each
// file counts the times it waited for the disk, and the manager the times a
// folder was synced. One thread at a time.
template <typename TBaseFile>
class TSyncCountingOSFileManager : public TCVNOSFileManager {
 public:
  bool FlushDisk = false;

  bool GetFileBufferFlushDisk(std::u16string_view /*fileName*/) override { return FlushDisk; }
  // Waits for the disk by the files whose name ends with suffix.
  int32_t Syncs(std::u16string_view suffix) const {
    int32_t count = 0;
    for (const auto& [name, syncs] : FSyncs)
      if (name.ends_with(suffix)) count += syncs;
    return count;
  }
  // Waits for the disk of the bytes alone (FlushDataToDisk).
  int32_t DataSyncs(std::u16string_view suffix) const {
    int32_t count = 0;
    for (const auto& [name, syncs] : FDataSyncs)
      if (name.ends_with(suffix)) count += syncs;
    return count;
  }
  // Syncs of the folder of the files whose name ends with suffix.
  int32_t FolderSyncs(std::u16string_view suffix) const {
    int32_t count = 0;
    for (const auto& [name, syncs] : FFolderSyncs)
      if (name.ends_with(suffix)) count += syncs;
    return count;
  }
  void ClearSyncs() {
    FSyncs.clear();
    FDataSyncs.clear();
    FFolderSyncs.clear();
  }

 protected:
  bool GetExclusiveFileAccess() override { return false; }
  std::unique_ptr<TCVNFile> CreateFileObject(std::u16string_view fileName, TCVNFileOptions options) override {
    return std::make_unique<TFile>(*this, fileName, options);
  }

 private:
  class TFile : public TBaseFile {
   public:
    TFile(TSyncCountingOSFileManager& owner, std::u16string_view fileName, TCVNFileOptions options)
        : TBaseFile(owner, fileName, options), FOwner(owner) {}

   protected:
    void PhysicalSync() override {
      TBaseFile::PhysicalSync();
      ++FOwner.FSyncs[this->FileNameLocked()];
    }
    void PhysicalSyncData() override {
      TBaseFile::PhysicalSyncData();
      ++FOwner.FDataSyncs[this->FileNameLocked()];
    }
    void PhysicalSyncFolder(std::u16string_view fileName) override {
      TBaseFile::PhysicalSyncFolder(fileName);
      ++FOwner.FFolderSyncs[std::u16string(fileName)];
    }

   private:
    TSyncCountingOSFileManager& FOwner;
  };

  std::map<std::u16string, int32_t> FSyncs;
  std::map<std::u16string, int32_t> FDataSyncs;
  std::map<std::u16string, int32_t> FFolderSyncs;
};

// Reads a whole file with plain POSIX calls.
std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& content);

// The engine message of the exception a call raises ("" when it raises none),
// and its code.
template <typename Call>
std::u16string ErrorOf(Call&& call, int32_t* code = nullptr);

}  // namespace cvn::test

#include "engine/foundation/base/cvnerror.h"

template <typename Call>
std::u16string cvn::test::ErrorOf(Call&& call, int32_t* code) {
  try {
    call();
  } catch (const ECVNException& error) {
    if (code != nullptr) *code = error.ErrorCode();
    return error.ErrorMsg();
  }
  return u"";
}
