/*
 * Turns a run's numeric exit status into a short German phrase for the page. Zero is worded by the
 * kind of run, one has a fixed phrase, and other codes are looked up in a fixed table. Codes just
 * above 128 are read as an end by a signal, and anything else is unknown.
 */
#include "status_words.h"

std::string status_in_words(int status, RunKind kind) {
  struct Meaning {
    int status;
    const char* words;
  };
  // Searched front to back. Several statuses share the same words, so the words alone do not tell
  // which status it was.
  static const Meaning meanings[] = {
      {9, "falscher Aufruf"},
      {34, "Soundnummer nicht aufsteigend"},
      {77, "Sound zu lang"},
      {78, "Image-Datei nicht schreibbar"},
      {79, "Port-Fehler während der Übertragung"},
      {80, "Ausgabe wäre eine Eingabedatei"},
      {366, "zu viele AUTO-Zeilen"},
      {375, "**4.Generation fehlt"},
      {381, "Flash-Größe (**8MBit, **16MBit, **32MBit) fehlt"},
      {410, "AUTO nach einer Serie"},
      {422, "Fahrstufe außerhalb 1 bis 126"},
      {430, "AUTO-Block zu kurz"},
      {452, "Zeile beginnt nicht mit einer Ziffer"},
      {469, "Doppelpunkt fehlt"},
      {477, "1000er-Serie nach AUTO"},
      {488, "2000er-Serie nach AUTO"},
      {502, "3000er-Serie nach AUTO"},
      {522, "zu viele Slots"},
      {551, "Sounddatei nicht gefunden"},
      {555, "Pfad zu lang"},
      {559, "WAV-Kopf ungültig"},
      {596, "WAV-Format nicht unterstützt"},
      {616, "WAV-Datei nicht lesbar"},
      {627, "Zwischendatei nicht schreibbar"},
      {639, "WAV-Datei nicht lesbar"},
      {646, "Zwischendatei nicht schreibbar"},
      {675, "AUTO-Blöcke beginnen nicht bei Fahrstufe 1"},
      {740, "Flash voll"},
      {754, "Slots 0 bis 11 nicht paarweise belegt"},
      {760, "Slots 0 bis 11 nicht paarweise belegt"},
      {766, "Slots 0 bis 11 nicht paarweise belegt"},
      {772, "Slots 0 bis 11 nicht paarweise belegt"},
      {906, "ungültige CV-Nummer"},
      {913, "ungültiger CV-Wert"},
  };
  // Zero is worded by what the run did, not found in the table.
  if (status == 0) {
    switch (kind) {
      case RunKind::check: return "Projekt in Ordnung";
      case RunKind::write: return "Image geschrieben";
      case RunKind::program: return "Programmierung beendet";
    }
  }
  if (status == 1) return "Port nicht geöffnet oder ungültig";
  for (const Meaning& meaning : meanings)
    if (meaning.status == status) return meaning.words;
  // Statuses 129 to 192 become a signal number by taking off 128: 137 reads as signal 9, while 193
  // falls through to the unknown status.
  if (status > 128 && status <= 128 + 64) return "beendet durch Signal " + std::to_string(status - 128);
  return "unbekannter Status";
}
