#include <bit>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/error_exit.h"
#include "base/path_row.h"
#include "sound/sound.h"
#include "sound/sound_levels.h"
#include "sound/wav_reader.h"

namespace {

// Every figure in seconds counts 11025 bytes a second, whatever the rate.
const double SECONDS_PER_BYTE = 1.0 / 11025;

// Samples converted at a time, so that memory never grows with a file; each
// piece is one read and one write.
constexpr uint32_t PIECE_SAMPLES = sizeof StagingState::output;
static_assert(sizeof StagingState::input >= 2 * PIECE_SAMPLES);
const uint32_t PAD_UNIT = 12;
const uint8_t SILENCE = 0x80;
const uint32_t RATE_11KHZ = 11025;
const uint32_t RATE_22KHZ = 22050;

// Plain samples, which the receiver plays; compressed (µ-law, A-law) and
// float samples of the same width would be taken for them and play noise.
bool is_pcm(const WavFormat& format) {
  return format.format_tag == WAVE_FORMAT_PCM ||
         (format.format_tag == WAVE_FORMAT_EXTENSIBLE &&
          format.subformat_tag == WAVE_FORMAT_PCM);
}

int earlier_slot_with(const SlotTable& slots, int slot, const char* path) {
  for (int j = 0; j < slot; ++j)
    if (strcmp(slots.path[j], path) == 0) return j;
  return -1;
}

// A read that comes up short without a read error means that the data end
// before their chunk says; errno then holds nothing, and its text would
// report the failure as a success.
[[noreturn]] void fail_short_read(RunState& run, FILE* wav, const char* path,
                                  const Concerning& sound, int status) {
  if (ferror(wav)) refuse_file(*run.events, status, sound, path);
  refuse(*run.events, status, Stream::err, sound, "%s: Datei endet vorzeitig\n", path);
}

// Each write goes to disk at once, so that a failing one (a full disk, a
// file-size limit) ends the run here, with the status of its kind, and never
// goes unnoticed in a buffer that is written only when the file is closed.
// Bytes beyond the flash are never sent, and the capacity check refuses
// the run once the second pass is over; they are converted (a broken file
// still ends the run at its place) but not staged, so that a project far
// too large does not fill the disk first.
void write_staged(RunState& run, const uint8_t* bytes, size_t count,
                  int status) {
  StagingState& staging = run.staging;
  uint64_t room = staging.staged_bytes < staging.sample_area
                      ? staging.sample_area - staging.staged_bytes
                      : 0;
  size_t kept = count < room ? count : static_cast<size_t>(room);
  staging.staged_bytes += count;
  if (kept == 0) return;
  if (fwrite(bytes, 1, kept, staging.file) != kept ||
      fflush(staging.file) != 0)
    refuse_file(*run.events, status, {FileRole::staging, staging.name});
}

// The high bytes (1, 3, 5, 7) of a word of four little-endian samples, in
// the low 32 bits.
static_assert(std::endian::native == std::endian::little);
uint64_t high_bytes(uint64_t four_samples) {
  uint64_t x = (four_samples >> 8) & 0x00FF00FF00FF00FFu;
  x = (x | (x >> 8)) & 0x0000FFFF0000FFFFu;
  return (x | (x >> 16)) & 0xFFFFFFFFu;
}

// The high byte of each little-endian sample, made unsigned: + 0x80 modulo
// 256 flips its top bit.  The low byte is dropped.  Eight samples are
// converted at a time as 64-bit words, the few left over one by one.
void convert_piece_16_bit(const uint8_t* input, uint8_t* output, uint32_t samples) {
  uint32_t i = 0;
  for (; i + 8 <= samples; i += 8) {
    uint64_t first, second;
    memcpy(&first, input + 2 * i, 8);
    memcpy(&second, input + 2 * i + 8, 8);
    uint64_t eight = (high_bytes(first) | high_bytes(second) << 32) ^ 0x8080808080808080u;
    memcpy(output + i, &eight, 8);
  }
  for (; i < samples; ++i) output[i] = static_cast<uint8_t>(input[2 * i + 1] ^ SILENCE);
}

void convert_16_bit(RunState& run, FILE* wav, const char* path, const Concerning& sound,
                    uint32_t samples, SampleLevels* levels) {
  StagingState& staging = run.staging;
  while (samples > 0) {
    uint32_t piece = samples < PIECE_SAMPLES ? samples : PIECE_SAMPLES;
    if (fread(staging.input, 2, piece, wav) != piece)
      fail_short_read(run, wav, path, sound, STATUS_WAV_READ_16);
    if (levels) measure_16_bit(*levels, staging.input, piece);
    convert_piece_16_bit(staging.input, staging.output, piece);
    write_staged(run, staging.output, piece, STATUS_STAGING_WRITE_16);
    samples -= piece;
  }
}

void copy_8_bit(RunState& run, FILE* wav, const char* path, const Concerning& sound,
                uint32_t samples, SampleLevels* levels) {
  StagingState& staging = run.staging;
  while (samples > 0) {
    uint32_t piece = samples < PIECE_SAMPLES ? samples : PIECE_SAMPLES;
    if (fread(staging.input, 1, piece, wav) != piece)
      fail_short_read(run, wav, path, sound, STATUS_WAV_READ_8);
    if (levels) measure_8_bit(*levels, staging.input, piece);
    write_staged(run, staging.input, piece, STATUS_STAGING_WRITE_8);
    samples -= piece;
  }
}

// Brings a newly staged file's data to a multiple of 12 bytes with silence.
// A failed padding write is caught like the 8-bit sample writes.
uint32_t pad_to_unit(RunState& run, uint32_t length) {
  uint32_t pad = (PAD_UNIT - length % PAD_UNIT) % PAD_UNIT;
  if (pad == 0) return length;
  memset(run.staging.output, SILENCE, pad);
  write_staged(run, run.staging.output, pad, STATUS_STAGING_WRITE_8);
  return length + pad;
}

// What the staged file's format and samples warn of, after its slot.
void warn_of_sound(RunState& run, int slot, const char* path_as_written,
                   const WavFormat& format, const SampleLevels& levels, uint32_t samples) {
  SoundWarning warning{};
  warning.slot = slot;
  warning.list_line = run.slots.list_line[slot];
  warning.written = path_as_written;
  warning.samples = samples;
  auto tell = [&](WarningKind kind) {
    SoundWarning told = warning;
    told.kind = kind;
    run.events->sound_warning(told);
  };
  // Only 22050 Hz sets the flag of the fast rate: any other is played at
  // 11025 Hz, its samples as they are.
  if (format.sample_rate != 0 && format.sample_rate != RATE_11KHZ &&
      format.sample_rate != RATE_22KHZ) {
    warning.rate = format.sample_rate;
    warning.plays_at = RATE_11KHZ;
    tell(WarningKind::sample_rate);
  }
  int bits = run.slots.is16Bit[slot] ? 16 : 8;
  LevelFindings findings = judge_levels(levels, bits);
  if (findings.clipped) {
    warning.clipped_samples = levels.clipped;
    warning.longest_run = levels.longest_run;
    tell(WarningKind::clipping);
  }
  if (findings.dc_offset) {
    warning.mean_offset = findings.mean_offset;
    tell(WarningKind::dc_offset);
  }
  if (findings.quiet) {
    warning.peak_dbfs = findings.peak_dbfs;
    tell(WarningKind::quiet_16_bit);
  }
}

void close_sound_file(RunState& run) {
  fclose(run.staging.sound);
  run.staging.sound = nullptr;
}

}  // namespace

void create_staging(RunState& run) {
  StagingState& staging = run.staging;
  staging.file = run.platform->create_staging_file(staging.name, sizeof staging.name);
  if (!staging.file)
    refuse_file(*run.events, STATUS_FILE_NOT_OPENED, {FileRole::staging, staging.name});
}

void begin_staging(RunState& run) {
  StagingState& staging = run.staging;
  staging.first_sample_offset =
      static_cast<uint32_t>((run.options.directory_pages + 2) * PAGE_SIZE);
  staging.image_end = staging.first_sample_offset;
  staging.sample_area = run.options.flash_size - staging.first_sample_offset;
  staging.staged_bytes = 0;
  staging.max_seconds = static_cast<double>(staging.sample_area) * SECONDS_PER_BYTE;
}

void stage_sound_file(RunState& run, int slot, const char* path) {
  stage_sound_file(run, slot, path, path);
}

void stage_sound_file(RunState& run, int slot, const char* path,
                      const char* path_as_written) {
  SlotTable& slots = run.slots;

  // A file that several slots name is staged once; the slots share its data.
  int earlier = earlier_slot_with(slots, slot, path);
  if (earlier >= 0) {
    slots.offset[slot] = slots.offset[earlier];
    slots.length[slot] = slots.length[earlier];
    slots.is22kHz[slot] = slots.is22kHz[earlier];
    store_path_row(slots.path[slot], path);
    ++slots.count;
    run.events->slot_filled({slot, slots.list_line[slot], slots.path[slot], path_as_written,
                             nullptr, 0, slots.length[slot], slots.offset[slot],
                             slots.is22kHz[slot] != 0, slots.is16Bit[earlier] != 0, earlier});
    return;
  }

  // A sound file's refusals name it as the list writes it, and the list's
  // line that names it.
  const Concerning sound = {FileRole::sound, path_as_written, slots.list_line[slot]};
  std::string opened;
  FILE* wav = run.platform->find_sound_file(path_as_written, &opened);
  if (!wav)
    refuse(*run.events, STATUS_SOUND_NOT_FOUND, Stream::err, sound, "%s nicht gefunden!\n",
           path);
  // Kept in the run's state while it is open, so that a refusal's end of
  // the run closes it.
  run.staging.sound = wav;
  FileIdentity identity;
  if (run.platform->identify_file(wav, &identity) && identity.directory) {
    close_sound_file(run);
    errno = EISDIR;
    refuse_file(*run.events, STATUS_SOUND_NOT_FOUND, sound, path);
  }
  refuse_if_output(run.output_guard, *run.events, wav, path);

  uint64_t file_length = 0;
  int32_t data_length = WAV_NOT_WAVE;
  WavFormat format{};
  if (run.platform->file_length(wav, &file_length)) {
    WavSource source = wav_file_source(wav, file_length);
    data_length = read_wav_header(source, &format);
    if (source.closed) run.staging.sound = nullptr;  // the reader closed it
  } else {
    // Without the file's length its RIFF size cannot be checked.
    close_sound_file(run);
  }
  if (data_length < 0)
    refuse(*run.events, STATUS_WAV_HEADER, Stream::err, sound,
           "Header-Problem bei File %s (Code=%d)\n", path, static_cast<int>(data_length));

  slots.is22kHz[slot] = format.sample_rate == RATE_22KHZ ? 1 : 0;
  uint32_t data_bytes = static_cast<uint32_t>(data_length);
  uint32_t samples = 0;
  bool mono_pcm = is_pcm(format) && format.channels == 1;
  if (mono_pcm && format.block_align == 2 && format.bits_per_sample == 16) {
    samples = data_bytes / 2;  // an odd last byte is never read
    slots.is16Bit[slot] = 1;
  } else if (mono_pcm && format.block_align == 1 && format.bits_per_sample == 8) {
    samples = data_bytes;
    slots.is16Bit[slot] = 0;
  } else {
    refuse(*run.events, STATUS_WAV_FORMAT, Stream::err, sound,
           "Formatproblem bei File %s (Align=%d, bits=%d)\n", path, format.block_align,
           format.bits_per_sample);
  }

  store_path_row(slots.path[slot], path);
  // The levels are measured only for a renderer that tells warnings.
  SampleLevels levels;
  SampleLevels* measured = run.events->tells_warnings() ? &levels : nullptr;
  if (slots.is16Bit[slot]) {
    convert_16_bit(run, wav, path, sound, samples, measured);
  } else {
    copy_8_bit(run, wav, path, sound, samples, measured);
  }
  close_sound_file(run);

  uint32_t length = samples;
  if (run.options.pad_to_12) length = pad_to_unit(run, length);
  slots.length[slot] = length;
  // An offset beyond 32 bits only occurs in a run that the capacity check
  // refuses.
  slots.offset[slot] = static_cast<uint32_t>(run.staging.image_end);
  run.staging.image_end += length;
  ++slots.count;
  run.events->slot_filled({slot, slots.list_line[slot], slots.path[slot], path_as_written,
                           opened.c_str(), samples, length, slots.offset[slot],
                           slots.is22kHz[slot] != 0, slots.is16Bit[slot] != 0, -1});
  if (measured) warn_of_sound(run, slot, path_as_written, format, levels, samples);
}

void report_capacity(RunState& run) {
  // The used figure counts from the start of the image, header and
  // directory included; the maximum counts the sample area alone.
  double used = static_cast<double>(run.staging.image_end) * SECONDS_PER_BYTE;
  bool fits = run.staging.image_end <= run.options.flash_size;
  run.events->capacity({used, run.staging.max_seconds, run.staging.image_end,
                        run.options.flash_size, fits});
  if (fits && static_cast<double>(run.staging.image_end) >
                  FLASH_NEARLY_FULL_SHARE * run.options.flash_size) {
    SoundWarning warning{};
    warning.kind = WarningKind::flash_nearly_full;
    warning.used_bytes = run.staging.image_end;
    warning.max_bytes = run.options.flash_size;
    run.events->sound_warning(warning);
  }
  if (!fits)
    refuse(*run.events, STATUS_FLASH_FULL, Stream::out, {FileRole::file_list, run.list_path},
           "Files zu groß! (%.1f Sekunden, %.1f Sekunden möglich\n", used,
           run.staging.max_seconds);
}
