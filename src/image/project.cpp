// The passes that read a project into the run's tables, in the order the
// image depends on them.  The program and the inspector's rebuild both go
// through here, so that both read a project alike.
#include "filelist/filelist.h"
#include "image/image.h"
#include "sound/sound.h"

void read_project(RunState& run) {
  read_directives(run);
  if (!run.options.cv_only) {
    read_sound_lines(run);  // stages the samples as it goes
    report_capacity(run);
    check_slot_pairing(run);
    check_sound_lengths(run);
    compute_group_chains(run);
    compute_step_chains(run);
    if (run.diagnostic) list_chains(run);
  }
  read_cv_defaults(run);
}
