/*
 * Holds the entries of a store listing and converts them to and from the stream layout that the
 * header describes. Save and Load walk the same fields in the same order, with Type deciding what
 * follows Name, so a change to one needs the same change in the other. Load reads through the
 * small Read helpers, which compare the bytes they need with what the stream still holds. Their
 * exceptions travel up to Load, which empties the list and passes them on.
 */
#include "engine/exec/managers/cvnstorefileslist.h"

#include "engine/foundation/io/cvnstream.h"

namespace cvn {

namespace {

// Capacity grows in steps of 64 entries.
constexpr size_t CVN_STOREFILES_STEP = 64;

void CheckAvailable(const TCVNMemoryStream& stream, int64_t bytes) {
  if (bytes < 0 || bytes > stream.Available())
    throw ECVNCorruptData(u"The store file list ends before its data");
}

// The count is checked against the bytes left before memory is reserved for it. With a
// minimumItemSize of 8 and 100 bytes left, a count of 12 passes (96 bytes) and 13 raises the error
// (104 bytes).
int32_t ReadCount(TCVNMemoryStream& stream, int32_t minimumItemSize) {
  CheckAvailable(stream, 4);
  const int32_t count = stream.ReadInteger();
  if (count < 0) throw ECVNCorruptData(u"The store file list holds a negative count");
  // The product is formed in 64 bits, because a large count times the item size can exceed an
  // int32_t.
  CheckAvailable(stream, static_cast<int64_t>(count) * minimumItemSize);
  return count;
}

std::u16string ReadText(TCVNMemoryStream& stream) {
  CheckAvailable(stream, 4);
  return stream.ReadString();
}

int64_t ReadLarge(TCVNMemoryStream& stream) {
  CheckAvailable(stream, 8);
  return stream.ReadLargeInt();
}

int32_t ReadInt(TCVNMemoryStream& stream) {
  CheckAvailable(stream, 4);
  return stream.ReadInteger();
}

}  // namespace

// The list owns its entries by pointer, so the returned reference survives a growth of the vector.
// It ends when Clear, Assign or Load drops the entries.
TCVNStoreFile& TCVNStoreFilesList::AddStoreFile() {
  if (FFiles.size() == FFiles.capacity()) FFiles.reserve(FFiles.size() + CVN_STOREFILES_STEP);
  FFiles.push_back(std::make_unique<TCVNStoreFile>());
  return *FFiles.back();
}

void TCVNStoreFilesList::Assign(const TCVNStoreFilesList& source) {
  if (&source == this) return;
  // The copy is built aside and moved in last, so a failed allocation halfway leaves the present
  // entries as they were.
  std::vector<std::unique_ptr<TCVNStoreFile>> copy;
  copy.reserve(source.FFiles.size());
  for (const auto& file : source.FFiles) copy.push_back(std::make_unique<TCVNStoreFile>(*file));
  FFiles = std::move(copy);
}

void TCVNStoreFilesList::Save(TCVNMemoryStream& stream) const {
  stream.WriteInteger(Count());
  for (const auto& file : FFiles) {
    stream.WriteInteger(file->Type);
    stream.WriteString(file->Name);
    switch (file->Type) {
      case CVN_STOREFILE_OTHER:
        stream.WriteLargeInt(file->CreatedOn);
        stream.WriteLargeInt(file->Size);
        stream.WriteLargeInt(file->ModifiedOn);
        break;
      case CVN_STOREFILE_BACKUP:
      case CVN_STOREFILE_UPDATES:
        stream.WriteString(file->DatabaseName);
        stream.WriteString(file->DatabasePath);
        stream.WriteLargeInt(file->CreatedOn);
        stream.WriteString(file->CreatedBy);
        stream.WriteInteger(file->CompressionLevel);
        stream.WriteLargeInt(file->Size);
        stream.WriteLargeInt(file->ModifiedOn);
        if (file->Type == CVN_STOREFILE_BACKUP) {
          stream.WriteBoolean(file->IncludesCatalog);
          stream.WriteCurrency(file->CatalogVersion);
        }
        stream.WriteInteger(file->NumTables());
        for (const auto& table : file->Tables) stream.WriteString(table);
        break;
      default:
        break;
    }
  }
}

void TCVNStoreFilesList::Load(TCVNMemoryStream& stream) {
  Clear();
  try {
    const int32_t count = ReadCount(stream, 8);  // a type and a name length at least
    for (int32_t i = 0; i < count; ++i) {
      // The entry joins the list before its fields are read, so an error below leaves a
      // half-filled entry for the catch block to remove.
      TCVNStoreFile& file = AddStoreFile();
      file.Type = ReadInt(stream);
      file.Name = ReadText(stream);
      switch (file.Type) {
        case CVN_STOREFILE_OTHER:
          file.CreatedOn = ReadLarge(stream);
          file.Size = ReadLarge(stream);
          file.ModifiedOn = ReadLarge(stream);
          break;
        case CVN_STOREFILE_BACKUP:
        case CVN_STOREFILE_UPDATES:
          file.DatabaseName = ReadText(stream);
          file.DatabasePath = ReadText(stream);
          file.CreatedOn = ReadLarge(stream);
          file.CreatedBy = ReadText(stream);
          file.CompressionLevel = ReadInt(stream);
          file.Size = ReadLarge(stream);
          file.ModifiedOn = ReadLarge(stream);
          if (file.Type == CVN_STOREFILE_BACKUP) {
            // One byte for the flag and eight for the currency value, checked together.
            CheckAvailable(stream, 9);
            file.IncludesCatalog = stream.ReadBoolean();
            file.CatalogVersion = stream.ReadCurrency();
          }
          // A table name takes at least its 4-byte length, which bounds the count before Tables is
          // resized.
          file.SetNumTables(ReadCount(stream, 4));
          for (auto& table : file.Tables) table = ReadText(stream);
          break;
        default:
          break;
      }
    }
  } catch (...) {
    Clear();
    throw;
  }
}

}  // namespace cvn
