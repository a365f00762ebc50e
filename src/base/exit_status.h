// Every exit status of klangbau, in the order of the README's table.  The
// status tells where a run ended, not what kind of error it was, so several
// places share one number.
#pragma once

enum ExitStatus : int {
  STATUS_CONVERSION_DONE = 0,
  STATUS_FILE_NOT_OPENED = 0,      // a file that cannot be opened or created
  STATUS_CHECK_PASSED = 0,         // --check found nothing to refuse
  STATUS_FILE_MODE_DONE = 1,
  STATUS_PORT_NOT_OPENED = 1,
  STATUS_NOT_A_PORT = 1,           // "kein gültiger Port"
  STATUS_USAGE = 9,
  STATUS_SOUND_NUMBER = 34,        // sound number out of order
  STATUS_SOUND_TOO_LONG = 77,      // longer than a directory entry holds
  STATUS_OUTPUT_FAILED = 78,       // the output file cannot be written
  STATUS_PORT_FAILED = 79,         // a refused write in the image, a lost port
  STATUS_OUTPUT_IS_INPUT = 80,
  STATUS_TOO_MANY_AUTO_LINES = 366,
  STATUS_NOT_GENERATION_4 = 375,
  STATUS_NO_FLASH_SIZE = 381,
  STATUS_AUTO_AFTER_SERIES = 410,
  STATUS_STEP_RANGE = 422,         // Fahrstufe outside 1 to 126
  STATUS_AUTO_CUT_SHORT = 430,
  STATUS_NOT_A_SOUND_LINE = 452,   // line does not begin with a digit
  STATUS_NO_COLON = 469,
  STATUS_1000_AFTER_AUTO = 477,
  STATUS_2000_AFTER_AUTO = 488,
  STATUS_3000_AFTER_AUTO = 502,
  STATUS_TOO_MANY_SLOTS = 522,
  STATUS_SOUND_NOT_FOUND = 551,
  STATUS_PATH_TOO_LONG = 555,
  STATUS_WAV_HEADER = 559,
  STATUS_WAV_FORMAT = 596,
  STATUS_WAV_READ_16 = 616,
  STATUS_STAGING_WRITE_16 = 627,
  STATUS_WAV_READ_8 = 639,
  STATUS_STAGING_WRITE_8 = 646,    // 8-bit samples and padding
  STATUS_NO_STEP_ONE = 675,        // AUTO blocks do not start at Fahrstufe 1
  STATUS_FLASH_FULL = 740,
  STATUS_SLOTS_NOT_PAIRED = 754,   // 754, 760, 766, 772: slots 0 to 11
  STATUS_CV_NUMBER = 906,
  STATUS_CV_VALUE = 913,
};
