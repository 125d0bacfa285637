// The release of everything the file in hand holds: the one place where
// handles are closed, the store freed and the temporary and incomplete output
// files deleted, in a fixed order.
#include "engine/file_release.h"

#include <cstdlib>

#include "console/sjis.h"
#include "engine/journal_place.h"
#include "records/current_file.h"
#include "records/run_settings.h"
#include "storage/chunk_store.h"
#include "storage/dos_files.h"

void release_file_resources() {
  // A rewrite that did not end as it should gives the file its read-only bit
  // back (the journal, when it is kept, clears it again to finish).
  if ((run_state & READ_ONLY_CLEARED) && (run_state & INPUT_OPEN)) {
    fs_set_handle_attr(current_file.input_handle, current_file.cleared_attributes);
  }
  // Every handle is closed before any file is deleted: a file still open
  // through a handle of ours must not be deleted under it.
  if (run_state & OUTPUT_OPEN) fs_close(current_file.output_handle);
  if (run_state & TEMP_OPEN) fs_close(current_file.temp_handle);
  if (run_state & INPUT_OPEN) fs_close(current_file.input_handle);
  if (run_state & JOURNAL_OPEN) fs_close(current_file.journal_handle);
  if (run_state & BUFFER_HELD) chunk_store_free();
  if (run_state & NAME_HELD) {
    free(current_file.path);  // target expansion allocates it with malloc
    current_file.path = nullptr;
    current_file.link_path[0] = 0;
  }
  if (run_state & OUTPUT_PARTIAL) fs_delete(run_settings.output_name);
  // A journal is deleted here only while the file it serves is untouched;
  // once the rewrite has begun it is kept until the file holds its text.
  if (run_state & JOURNAL_EXISTS) {
    fs_delete(current_file.journal_name);
    journal_index_remove();
  }
  // The temporary file is named by the work path buffer, so it is deleted
  // before its name is cut off and only the work directory stays.
  if (run_state & TEMP_EXISTS) fs_delete(run_settings.work_path);
  if (run_state & SPILLING) cut_file_name(run_settings.work_path, nullptr);
  run_state &= RUN_BITS_KEPT;
}
