// klangbau-image extract: the sounds of an image as WAV files, and a file
// list and CV defaults file from which klangbau builds the same image.
//
// The file list is written in the forms a user writes: plain sound lines for
// slot block 0, then either AUTO blocks or the 1000, 2000 and 3000 series.
// Whether a form is exact is not guessed: the image is rebuilt from the
// written files by klangbau's own passes and compared byte for byte.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error_exit.h"
#include "inspect/image_facts.h"
#include "inspect/inspect.h"
#include "inspect/rebuild.h"

namespace {

const char LIST_NAME[] = "filelist.txt";
const char CV_NAME[] = "cv.txt";
const int SERIES_NUMBER_STEP = 868;  // series b: number = slot + 868 x b
const int LAST_SLOT = SLOT_COUNT - 1;
const int AUTO_SECOND_BLOCK = 2 * SLOT_BLOCK;

// The sound of every slot: an index into the distinct sounds, or -1.
struct Project {
  const ImageContents* contents = nullptr;
  std::vector<SoundData> sounds;
  std::vector<std::string> file_names;
  std::vector<int> sound_of_slot;

  const char* name_in_slot(int slot) const {
    int sound = sound_of_slot[static_cast<size_t>(slot)];
    return sound < 0 ? "---" : file_names[static_cast<size_t>(sound)].c_str();
  }
  bool used(int slot) const { return sound_of_slot[static_cast<size_t>(slot)] >= 0; }
  int last_used(int from, int to) const {
    int last = -1;
    for (int slot = from; slot <= to; ++slot)
      if (used(slot)) last = slot;
    return last;
  }
};

Project project_of(const ImageContents& contents) {
  Project p;
  p.contents = &contents;
  p.sounds = distinct_sounds(contents);
  p.sound_of_slot.assign(SLOT_COUNT, -1);
  for (size_t s = 0; s < p.sounds.size(); ++s) {
    char name[32];
    snprintf(name, sizeof name, "slot%03d.wav", p.sounds[s].slots.front());
    p.file_names.push_back(name);
    for (int slot : p.sounds[s].slots) p.sound_of_slot[static_cast<size_t>(slot)] = static_cast<int>(s);
  }
  return p;
}

void put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// 8-bit unsigned mono: the staged samples, which the image holds plus 128.
std::string wav_of(const ImageContents& contents, const SoundData& sound) {
  uint32_t rate = sound.is22kHz ? 22050 : 11025;
  uint32_t pad = sound.samples % 2;  // RIFF chunks have an even size
  std::string wav = "RIFF";
  put32(wav, 36 + sound.samples + pad);
  wav += "WAVEfmt ";
  put32(wav, 16);
  put16(wav, 1);  // PCM
  put16(wav, 1);  // mono
  put32(wav, rate);
  put32(wav, rate);
  put16(wav, 1);
  put16(wav, 8);
  wav += "data";
  put32(wav, sound.samples);
  for (uint32_t i = 0; i < sound.samples; ++i)
    wav += static_cast<char>(contents.bytes[sound.offset + i] - 128);
  if (pad) wav += '\0';
  return wav;
}

bool write_file(const std::string& path, const std::string& content, FILE* err) {
  FILE* file = fopen(path.c_str(), "wb");
  bool ok = file && fwrite(content.data(), 1, content.size(), file) == content.size();
  int error = errno;
  if (file && fclose(file) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) fprintf(err, "%s: %s\n", path.c_str(), strerror(error));
  return ok;
}

enum class Form { auto_blocks, series };

std::string line(const char* format, int number, const char* text) {
  char buffer[160];
  snprintf(buffer, sizeof buffer, format, number, text);
  return buffer;
}

// Plain sound lines up to the last used slot of slot block 0.
std::string block_0_lines(const Project& p) {
  std::string lines;
  for (int slot = 0; slot <= p.last_used(0, SLOT_BLOCK - 1); ++slot)
    lines += line("%02d: %s\n", slot, p.name_in_slot(slot));
  return lines;
}

// A block for Fahrstufe k + 1 wherever the up chain stops at k although the
// sound of slot block 2 does not change there: only a block of its own stops
// it.  Fahrstufe 1 always has one.
std::string auto_block_lines(const Project& p) {
  std::string lines;
  const std::vector<DirectoryEntry>& e = p.contents->entries;
  for (int k = 0; k < AUTO_STEPS; ++k) {
    if (k > 0 && e[static_cast<size_t>(AUTO_SECOND_BLOCK + k - 1)].ni != k) continue;
    lines += "AUTO " + std::to_string(k + 1) + "\n";
    lines += std::string(p.name_in_slot(SLOT_BLOCK + k)) + "\n";
    lines += std::string(p.name_in_slot(2 * SLOT_BLOCK + k)) + "\n";
    // The third sound of Fahrstufe s lies one step lower, s = 1 and 2 share.
    lines += std::string(p.name_in_slot(3 * SLOT_BLOCK + (k == 0 ? 0 : k - 1))) + "\n";
  }
  return lines;
}

// Series lines: a block before the last used one is written to its end (or
// only its first slot when it is unused throughout), so that the next series
// starts without a fill; within a block a slot equal to the one before it is
// left to the fill of the next line.
std::string series_lines(const Project& p) {
  std::string lines;
  int last_used = p.last_used(SLOT_BLOCK, LAST_SLOT);
  if (last_used < 0) return lines;
  int last_block = block_of(last_used);
  for (int b = 1; b <= last_block; ++b) {
    int first = b * SLOT_BLOCK;
    int end = first + SLOT_BLOCK - 1;
    if (b < last_block && p.last_used(first, end) < 0) {
      lines += line("%d: %s\n", first + b * SERIES_NUMBER_STEP, "---");
      continue;
    }
    // Past slot 396 the program repeats the last sound to slot 526.
    if (b == last_block) end = (b == 3 && last_used < LAST_SLOT - 1) ? LAST_SLOT : last_used;
    for (int slot = first; slot <= end; ++slot) {
      bool same_as_before = p.sound_of_slot[static_cast<size_t>(slot)] ==
                            p.sound_of_slot[static_cast<size_t>(slot - 1)];
      if (slot != first && slot != end && same_as_before) continue;
      lines += line("%d: %s\n", slot + b * SERIES_NUMBER_STEP, p.name_in_slot(slot));
    }
  }
  return lines;
}

bool padded_to_12(const Project& p) {
  bool any = false;
  for (const SoundData& s : p.sounds) {
    if (s.samples % 12 != 0) return false;
    any = any || s.samples > 0;
  }
  return any;
}

std::string file_list(const Project& p, Form form, bool xmega, const std::string& image_name) {
  const ImageContents& c = *p.contents;
  const FlashSize* flash = smallest_flash_for(c.sound_end);
  std::string list = "; Fileliste aus " + image_name + ", geschrieben von klangbau-image extract\n";
  if (!xmega)
    list += "; Das Image zeigt nicht, ob der Empfaenger **Mega168 oder **XMega braucht\n";
  list += "**4.Generation\n";
  list += std::string(flash ? flash->directive : FLASH_SIZES[2].directive) + "\n";
  if (xmega) list += "**XMega\n";
  if (padded_to_12(p)) list += "**PAD-12\n";
  if (c.cv_only) return list + "**nurCVs\n";
  list += block_0_lines(p);
  return list + (form == Form::auto_blocks ? auto_block_lines(p) : series_lines(p));
}

std::string cv_file(const ImageContents& c) {
  std::string text = "; CV-Vorgaben aus dem Image, geschrieben von klangbau-image extract\n";
  for (int cv = 1; cv <= CV_COUNT; ++cv)
    if (cv_value(c, cv) != 0xFF)
      text += std::to_string(cv) + "=" + std::to_string(cv_value(c, cv)) + "\n";
  return text;
}

// AUTO blocks leave their mark: slots 263, 395 and 527 unused, and the
// three slots before each repeating the slot before them.
bool looks_like_auto_blocks(const Project& p) {
  for (int b = 1; b <= 3; ++b) {
    int last_row = b * SLOT_BLOCK + AUTO_ROWS - 1;
    if (p.used(b * SLOT_BLOCK + SLOT_BLOCK - 1)) return false;
    for (int slot = last_row + 1; slot < b * SLOT_BLOCK + SLOT_BLOCK - 1; ++slot)
      if (p.sound_of_slot[static_cast<size_t>(slot)] != p.sound_of_slot[static_cast<size_t>(last_row)])
        return false;
  }
  return p.used(AUTO_SECOND_BLOCK);
}

// What differs between the original and a rebuilt image, in words.
std::string differences(const std::vector<uint8_t>& original, const std::vector<uint8_t>& rebuilt) {
  std::string what;
  auto differ = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
      if (i >= original.size() || i >= rebuilt.size() || original[i] != rebuilt[i]) return true;
    return false;
  };
  if (differ(CV_COUNT, IMAGE_HEADER_SIZE)) what += "Header hinter den CVs; ";
  std::vector<int> slots;
  if (original.size() > IMAGE_HEADER_SIZE || rebuilt.size() > IMAGE_HEADER_SIZE)
    for (int slot = 0; slot < SLOT_COUNT; ++slot) {
      size_t at = IMAGE_DIRECTORY_OFFSET + static_cast<size_t>(slot) * 8;
      if (differ(at, at + 8)) slots.push_back(slot);
    }
  if (!slots.empty()) what += "Slots " + slot_ranges(slots) + "; ";
  size_t longer = original.size() > rebuilt.size() ? original.size() : rebuilt.size();
  if (longer > IMAGE_FIRST_SAMPLE && differ(IMAGE_FIRST_SAMPLE, longer)) what += "Sounddaten; ";
  if (what.empty()) what = "Länge; ";
  return what.substr(0, what.size() - 2);
}

bool usable_directory(const std::filesystem::path& dir, FILE* err) {
  std::error_code error;
  if (std::filesystem::exists(dir, error) && !std::filesystem::is_empty(dir, error)) {
    fprintf(err, "%s: ", dir.string().c_str());
    say_text(err, "Ordner ist nicht leer, extract schreibt nur in einen leeren\n");
    return false;
  }
  std::filesystem::create_directories(dir, error);
  if (error) {
    fprintf(err, "%s: %s\n", dir.string().c_str(), error.message().c_str());
    return false;
  }
  return true;
}

}  // namespace

int inspect_extract(const char* image_path, const char* directory, FILE* out, FILE* err) {
  ImageFile image;
  int status = load_checked_image(image_path, &image, err);
  if (status != INSPECT_DONE) return status;
  const ImageContents& c = image.contents;
  std::string dir = directory;
  if (!usable_directory(dir, err)) return INSPECT_FILE_ERROR;

  // The project is proven in memory, where it is rebuilt, and written once.
  Project p = project_of(c);
  MemoryFiles project;
  for (size_t s = 0; s < p.sounds.size(); ++s) {
    std::string wav = wav_of(c, p.sounds[s]);
    if (!write_file(dir + "/" + p.file_names[s], wav, err)) return INSPECT_FILE_ERROR;
    project.put(p.file_names[s], std::move(wav));
  }
  say(out, "%lu Sounds als WAV-Dateien in %s\n", static_cast<unsigned long>(p.sounds.size()),
      directory);

  std::string image_name = std::filesystem::path(image_path).filename().string();
  std::vector<Form> forms;
  if (looks_like_auto_blocks(p)) forms.push_back(Form::auto_blocks);
  forms.push_back(Form::series);
  std::string closest_list, closest_problem;
  std::string cv = cv_file(c);
  if (!write_file(dir + "/" + CV_NAME, cv, err)) return INSPECT_FILE_ERROR;
  project.put(CV_NAME, cv);
  for (bool xmega : {false, true}) {
    for (Form form : forms) {
      std::string list = file_list(p, form, xmega, image_name);
      project.put(LIST_NAME, list);
      Rebuild rebuilt = rebuild_image(project, LIST_NAME, CV_NAME);
      if (rebuilt.built && rebuilt.image == c.bytes) {
        if (!write_file(dir + "/" + LIST_NAME, list, err)) return INSPECT_FILE_ERROR;
        say(out, "%s und %s bauen mit klangbau im Dateimodus dasselbe Image (%s%s)\n", LIST_NAME,
            CV_NAME, form == Form::auto_blocks ? "AUTO-Blöcke" : "Slotnummern",
            xmega ? ", **XMega" : "");
        return INSPECT_DONE;
      }
      if (closest_list.empty()) {
        closest_list = list;
        closest_problem = rebuilt.built ? differences(c.bytes, rebuilt.image) : rebuilt.refusal;
      }
    }
  }
  // The first form is the closest: the sounds in their slots, as they are.
  if (!write_file(dir + "/" + LIST_NAME, closest_list, err)) return INSPECT_FILE_ERROR;
  say(out, "Nicht als Fileliste darstellbar, %s baut ein anderes Image: ", LIST_NAME);
  say_text(out, closest_problem);
  if (closest_problem.empty() || closest_problem.back() != '\n') say(out, "\n");
  return INSPECT_NOT_EXPRESSIBLE;
}
