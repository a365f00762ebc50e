#include "base/error_exit.h"
#include "filelist/filelist.h"

static bool slot_used(const RunState& run, int slot) {
  return run.slots.path[slot][0] != '\0';
}

void check_slot_pairing(RunState& run) {
  // The partner in the second group is tested before the one in the third.
  const int partner_distance[2] = {4, 8};
  // Slots 0 to 3 against 4 to 7 end with 754 or 760, against 8 to 11 with
  // 766 or 772.
  const int status_base[2] = {STATUS_SLOTS_NOT_PAIRED, STATUS_SLOTS_NOT_PAIRED + 12};
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 2; ++k) {
      int partner = i + partner_distance[k];
      // The refusal names the line of the used slot's sound.
      if (!slot_used(run, i) && slot_used(run, partner))
        refuse(*run.events, status_base[k], Stream::out,
               {FileRole::file_list, run.list_path, run.slots.list_line[partner]},
               "Fehler: Slot %d unbenutzt, Slot %d benutzt!\n", i, partner);
      if (slot_used(run, i) && !slot_used(run, partner))
        refuse(*run.events, status_base[k] + 6, Stream::out,
               {FileRole::file_list, run.list_path, run.slots.list_line[i]},
               "Fehler: Slot %d benutzt, Slot %d unbenutzt!\n", i, partner);
    }
  }
}
