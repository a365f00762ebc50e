/*
 * Parses the klangbau-image command line and hands it to one of the four inspect commands.
 * inspect_main first answers a lone --help with the usage and the exit-status table. It then lets
 * info_as_json take any info call that carries --json. Only after that does it match argv[1]
 * against COMMANDS, where each entry fixes the exact number of arguments and holds its own help
 * text. A known name with the right count goes through run_command; every other shape prints USAGE
 * to err and returns INSPECT_USAGE.
 */
#include <cstring>
#include <vector>

#include "base/error_exit.h"
#include "inspect/inspect.h"
#include "inspect/image_json.h"

namespace {

const char USAGE[] =
    "Aufruf: klangbau-image info IMAGE\n"
    "        klangbau-image extract IMAGE ORDNER\n"
    "        klangbau-image map IMAGE BILD.svg\n"
    "        klangbau-image diff IMAGE-A IMAGE-B\n"
    "        klangbau-image --help | BEFEHL --help\n";

// arguments is the exact number of words after the command name that inspect_main accepts; help is
// printed for "NAME --help".
struct Command {
  const char* name;
  int arguments;
  const char* help;
};

// Lookup for help and argument counts goes by this table, but dispatch goes by name in
// run_command, so a new command needs an entry in both.
const Command COMMANDS[] = {
    {"info", 1,
     "klangbau-image info IMAGE\n"
     "  Zeigt, was im Image steht: den Flash, den es braucht, und die kleinste\n"
     "  Direktive, die es fasst; ob die Prüfsumme stimmt; die CVs ungleich 0xFF;\n"
     "  für jeden Slot mit Sound Block, Samples, Sekunden, 22-kHz-Kennung,\n"
     "  Flash-Adresse, Offset im Image und die Kettenbytes ni/pi in Worten;\n"
     "  welche Slots sich Sounddaten teilen; den freien Platz und die\n"
     "  Programmierzeit bei 38400 Baud.\n"
     "klangbau-image info --json IMAGE\n"
     "  Dieselben Angaben als Werte für Programme: JSON-Zeilen, ein Ereignis\n"
     "  \"image\" (oder \"error\"), dann \"end\" mit dem Exit-Status.\n"},
    {"extract", 2,
     "klangbau-image extract IMAGE ORDNER\n"
     "  Schreibt jeden Sound als WAV-Datei (8 Bit mono, 11025 oder 22050 Hz)\n"
     "  in den ORDNER, dazu filelist.txt und cv.txt, aus denen klangbau im\n"
     "  Dateimodus dasselbe Image baut.  Der ORDNER muss leer sein oder fehlen.\n"
     "  Lässt sich das Verzeichnis nicht als Fileliste schreiben, nennt es die\n"
     "  Slots, die anders würden (Status 6).\n"},
    {"map", 2,
     "klangbau-image map IMAGE BILD.svg\n"
     "  Zeichnet den Flash als SVG: Header und Verzeichnis, jeden Sound nach\n"
     "  Slot-Block gefärbt, geteilte Sounds markiert, den freien Platz, eine\n"
     "  Legende und die Zahlen von info im Titel.\n"},
    {"diff", 2,
     "klangbau-image diff IMAGE-A IMAGE-B\n"
     "  Nennt die CVs und Slots, die sich unterscheiden (Sound ersetzt,\n"
     "  verschoben, hinzu, entfernt, Kette geändert), und ob die Images\n"
     "  Byte für Byte gleich sind (Status 0) oder nicht (Status 1).\n"},
};

// Reached only after the name and count were checked against COMMANDS, so args holds one word for
// info and two otherwise; any name not tested here ends in diff.
int run_command(const char* name, char** args, FILE* out, FILE* err) {
  if (strcmp(name, "info") == 0) return inspect_info(args[0], out, err);
  if (strcmp(name, "extract") == 0) return inspect_extract(args[0], args[1], out, err);
  if (strcmp(name, "map") == 0) return inspect_map(args[0], args[1], out, err);
  return inspect_diff(args[0], args[1], out, err);
}

// info --json IMAGE (the option anywhere after the command): the facts as
// JSON Lines.  -1 when the arguments ask for something else.
int info_as_json(int argc, char** argv, FILE* out, FILE* err) {
  if (argc < 3 || strcmp(argv[1], "info") != 0) return -1;
  std::vector<char*> rest;
  bool json = false;
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "--json") == 0)
      json = true;
    else
      rest.push_back(argv[i]);
  }
  if (!json) return -1;
  // Exactly one remaining word that is not --help names the image, so "info --json --help" or two
  // images fall to the usage error below.
  if (rest.size() == 1 && strcmp(rest[0], "--help") != 0) return inspect_info_json(rest[0], out);
  say_text(err, USAGE);
  // A reader of the JSON learns of the wrong call too.
  JsonLines lines(out);
  Json error = json_event("error");
  error["message"] = "Aufruf: klangbau-image info --json IMAGE";
  lines.emit(error);
  return lines.end(INSPECT_USAGE);
}

}  // namespace

int inspect_main(int argc, char** argv, FILE* out, FILE* err) {
  if (argc == 2 && strcmp(argv[1], "--help") == 0) {
    say_text(out, USAGE);
    say(out,
        "\nExit-Status: 0 erledigt (diff: Images gleich), 1 diff: Images verschieden,\n"
        "2 falscher Aufruf, 3 Datei nicht lesbar oder schreibbar, 4 kein Image,\n"
        "5 Prüfsumme falsch, 6 extract: nicht als Fileliste darstellbar.\n");
    return INSPECT_DONE;
  }
  // This must run before the table, because "info --json X" has two words after info and would
  // fail info's count of 1.
  int json_status = info_as_json(argc, argv, out, err);
  if (json_status >= 0) return json_status;
  for (const Command& c : COMMANDS) {
    if (argc < 2 || strcmp(argv[1], c.name) != 0) continue;
    if (argc == 3 && strcmp(argv[2], "--help") == 0) {
      say_text(out, c.help);
      return INSPECT_DONE;
    }
    // A known name with the wrong count ends the search, since no other entry has that name;
    // "info" alone (argc 2, needs 3) ends in usage.
    if (argc != 2 + c.arguments) break;
    return run_command(c.name, argv + 2, out, err);
  }
  say_text(err, USAGE);
  return INSPECT_USAGE;
}
