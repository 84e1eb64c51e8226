// A store record damaged on disk (a crash of another program, a full disk, a
// hand edit): LocalStorageService reads it, and the next save replaces it.
// Input: one byte choosing the form, then the bytes. Even: the bytes are the
// file as it lies on disk. Odd: they are the text inside, encrypted with the
// store's cipher before it is written, so that damage behind a good cipher
// text reaches the JSON reading too.
//
// Checked: reading never throws and gives either nothing or a JSON object;
// the record, its data and the area's list read without a throw; a save over
// the damaged record succeeds and reads back with the data it saved.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/store/local_storage_service.h"
#include "base/json.h"
#include "fuzz/support/scratch.h"
#include "fuzz/support/store_services.h"
#include "toolkit/async/run.h"

namespace {

using namespace lumbra;
namespace fuzzing = lumbra::fuzzing;

constexpr const char* kRecord = "damaged";

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "\n%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::store();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  LocalStorageService& store = fuzzing::store();
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const fs::path file = store.recordPath(StorageArea::Global, kRecord);
  fuzzing::writeFile(file, (data[0] & 1) ? fuzzing::storeCipher().encryptString(bytes) : std::string(bytes));

  const std::optional<Json> record = async::runUntilDone(store.readJson(StorageArea::Global, kRecord));
  if (record && !record->is_object()) fail("a record read as something other than a JSON object");
  (void)async::runUntilDone(store.readData(kRecord));
  (void)async::runUntilDone(store.list(StorageArea::Global, std::nullopt));

  const Json saved{{"fresh", true}};
  async::runUntilDone(store.save(StorageArea::Global, kRecord, saved, std::nullopt));
  const std::optional<Json> again = async::runUntilDone(store.readJson(StorageArea::Global, kRecord));
  if (!again || !again->contains("data") || (*again)["data"] != saved)
    fail("a save over a damaged record did not read back");
  return 0;
}
