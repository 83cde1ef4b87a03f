// korvas-pack: builds, lists, verifies and extracts pack archives, and appends
// an archive to the engine executable.
//
// The subcommands are rows of one table (name, arguments, summary, handler);
// a new subcommand is one more row. Archive bytes are read and written by
// the engine's own format code (formats/pack_format.h, formats/pack_writer.h).

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/hash.h"
#include "base/nearest_word.h"
#include "base/sjis.h"
#include "base/text_codec.h"
#include "formats/decoders.h"
#include "formats/frame_sequence.h"
#include "formats/image_convert.h"
#include "formats/pack_format.h"
#include "formats/pack_writer.h"
#include "platform/files.h"

namespace korvas {
namespace {

using Arguments = std::span<const std::string>;

// Runs the pack tool: main matches the first argument against a table of subcommands, checks the
// argument count, then hands the remaining arguments to that row's handler. Handlers return one of
// three exit codes: 0 when all went well, 1 when a step failed or any entry had a problem, 2 for a
// usage mistake. The list, verify and extract handlers open an archive and walk its index, reading
// entry bytes through ReadEntryData and reporting each entry by its Shift JIS name converted to
// UTF-8. Create turns its options into PackBuildOptions and passes progress and left-out callbacks
// to CreatePackArchive. The picture converters write to a temporary file that is then renamed over
// the output.
constexpr int kExitOk = 0;
constexpr int kExitProblem = 1;  // the archive has damaged entries, or a step failed
constexpr int kExitUsage = 2;

// Prints the status message under the tool's name and yields the problem code, so a handler can
// end with `return Fail(s)`.
int Fail(const ToolStatus& status) {
  std::fprintf(stderr, "korvas-pack: %s\n", status.message.c_str());
  return kExitProblem;
}

// A progress line on stderr for long runs: shown once a run has taken a
// second, redrawn at most ten times a second, only on a terminal.
class Progress {
 public:
  // Both time points start at construction, so the one-second delay counts from when the step
  // began, not from the first Update.
  explicit Progress(const char* verb) : verb_(verb), start_(Clock::now()), last_(start_) {}
  ~Progress() {
    // Ends the redrawn line only if something was drawn, so later output starts on its own line.
    if (shown_) std::fputc('\n', stderr);
  }
  void Update(size_t done, size_t total, std::string_view name) {
    if (!ErrorStreamIsTerminal()) return;
    auto now = Clock::now();
    // The 100 ms throttle is skipped for the last item (done == total) so the final count is
    // drawn, but the one-second rule still holds: a run of 50 entries that ends after 0.4 s never
    // shows a line.
    if (now - start_ < std::chrono::seconds(1) || (shown_ && now - last_ < std::chrono::milliseconds(100) && done < total)) {
      return;
    }
    last_ = now;
    shown_ = true;
    // "\r\033[K" moves to the start of the line and clears it before redrawing; at most 60 bytes
    // of the name are printed.
    std::fprintf(stderr, "\r\033[K%s %zu/%zu %.*s", verb_, done, total, static_cast<int>(std::min<size_t>(name.size(), 60)),
                 name.data());
    std::fflush(stderr);
  }

 private:
  using Clock = std::chrono::steady_clock;
  const char* verb_;
  Clock::time_point start_, last_;
  bool shown_ = false;
};

// The entry's type code indexes this table; codes 0 to 9 have a name, and any larger code prints
// as "?".
const char* TypeName(uint8_t type) {
  static constexpr const char* kNames[] = {"other", "bmp", "png", "jpg", "gif", "wav", "ogg", "psd", "qcg", "psb"};
  return type < std::size(kNames) ? kNames[type] : "?";
}

// Copies the index fields ReadEntryData needs to find, unpack and hash-check an entry's bytes.
EntryTail TailOf(const IndexEntryView& entry) {
  return {entry.compression, entry.unpackedSize, entry.storedSize, entry.dataOffset, entry.dataHash};
}

int Create(Arguments args) {
  PackBuildOptions options;
  std::vector<std::string> positional, excludes;
  bool defaultExclusions = true, verbose = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Options may come in any order and mix with the two positional arguments; for --store and
    // --compress the one given last wins.
    if (a == "--store") {
      options.compression = PackCompression::kStore;
    } else if (a == "--compress") {
      options.compression = PackCompression::kCompress;
    } else if (a == "--repair") {
      options.repair = true;
    } else if (a == "--exclude" || a.starts_with("--exclude=")) {
      // The bare form takes the next argument as its pattern, so it must not be the last one.
      if (a == "--exclude" && i + 1 == args.size()) {
        std::fprintf(stderr, "korvas-pack create: --exclude needs a pattern\n");
        return kExitUsage;
      }
      std::string pattern = a == "--exclude" ? args[++i] : a.substr(std::strlen("--exclude="));
      // Also true of an empty pattern ("--exclude="); patterns such as ".", "./" or "\\" are
      // refused because they name nothing.
      if (pattern.find_first_not_of("/\\.") == std::string::npos) {
        std::fprintf(stderr, "korvas-pack create: --exclude '%s' names no file or folder\n", pattern.c_str());
        return kExitUsage;
      }
      excludes.push_back(std::move(pattern));
    } else if (a == "--no-default-excludes") {
      defaultExclusions = false;
    } else if (a == "--follow-outside-links") {
      options.outsideLinks = OutsideLinks::kFollow;
    } else if (a == "-v" || a == "--verbose") {
      verbose = true;
    } else if (a.starts_with("-") && a.size() > 1) {
      constexpr std::string_view kCreateOptions[] = {"--store", "--compress", "--repair", "--exclude",
                                                     "--no-default-excludes", "--follow-outside-links", "--verbose"};
      // Suggests the closest known option, e.g. "--compres" gets "(did you mean --compress?)";
      // with no close match only the unknown option is named.
      const std::string near = NearestWord(a, kCreateOptions);
      std::fprintf(stderr, "korvas-pack create: unknown option %s%s%s\n", a.c_str(), near.empty() ? "" : " (did you mean ",
                   near.empty() ? "" : (near + "?)").c_str());
      return kExitUsage;
    } else {
      positional.push_back(a);
    }
  }
  // Exactly OUT and DIR are required; main only guarantees at least two arguments, which may
  // include options.
  if (positional.size() != 2) {
    std::fprintf(stderr, "usage: korvas-pack create OUT.qpf DIR [OPTIONS] (see korvas-pack --help)\n");
    return kExitUsage;
  }
  // Default exclusions go in before the user's patterns.
  if (defaultExclusions) {
    for (const char* pattern : kDefaultPackExclusions) options.exclusions.Add(pattern);
  }
  for (const std::string& pattern : excludes) options.exclusions.Add(pattern);
  Progress progress("packing");
  // Both callbacks capture locals by reference; they are used only during CreatePackArchive below,
  // while those locals still exist.
  options.progress = [&](size_t done, size_t total, std::string_view name) { progress.Update(done, total, name); };
  options.leftOut = [&](const PackLeftOut& left) {
    // Warnings reach stderr whether or not -v was given; ordinary left-out notes are printed only
    // with -v.
    if (left.warning) {
      std::fprintf(stderr, "korvas-pack: warning: %s: %s\n", left.path.c_str(), left.reason.c_str());
    } else if (verbose) {
      std::printf("left out %s (%s)\n", left.path.c_str(), left.reason.c_str());
    }
  };
  PackSummary summary;
  ToolStatus status = CreatePackArchive(positional[0], positional[1], options, &summary);
  if (!status.ok) return Fail(status);
  if (verbose) {
    for (const PackedEntry& e : summary.entries) std::printf("packed %s (%u bytes)\n", e.name.c_str(), e.size);
  }
  // Uses the singular for one entry, e.g. "out.qpf: 1 entry, 512 bytes (300 stored)".
  std::printf("%s: %zu %s, %llu bytes (%llu stored)", positional[0].c_str(), summary.entries.size(),
              summary.entries.size() == 1 ? "entry" : "entries", static_cast<unsigned long long>(summary.bytes),
              static_cast<unsigned long long>(summary.storedBytes));
  if (summary.leftOut != 0) {
    std::printf("; %zu left out%s", summary.leftOut, verbose ? "" : " (-v lists them)");
  }
  std::printf("\n");
  return kExitOk;
}

// args[0] exists because main checked the row's minimum of one argument.
int List(Arguments args) {
  OpenedArchive archive;
  if (ToolStatus s = OpenArchive(args[0], archive); !s.ok) return Fail(s);
  std::printf("%-5s %-5s %10s %10s  %s\n", "type", "pack", "size", "stored", "name");
  for (const IndexEntryView& e : archive.entries) {
    // Compression code 0 shows as "store" and 1 as "zlib"; any other code shows as "?".
    std::printf("%-5s %-5s %10u %10u  %s\n", TypeName(e.type),
                e.compression == 0 ? "store" : e.compression == 1 ? "zlib" : "?", e.unpackedSize, e.storedSize,
                SjisToUtf8(e.Name()).c_str());
  }
  std::printf("%zu entries, format version %u\n", archive.entries.size(), archive.header.version);
  return kExitOk;
}

int Verify(Arguments args) {
  OpenedArchive archive;
  if (ToolStatus s = OpenArchive(args[0], archive); !s.ok) return Fail(s);
  // Every entry lands in exactly one of the first three counts (out-of-memory reads count as
  // damaged); unfindable is counted on its own, so an entry can be both damaged and unfindable.
  size_t intact = 0, repairable = 0, damaged = 0, unfindable = 0;
  Progress progress("verifying");
  // One buffer serves all entries; ReadEntryData fills it for each entry in turn.
  std::vector<uint8_t> data;
  for (size_t i = 0; i < archive.entries.size(); ++i) {
    const IndexEntryView& e = archive.entries[i];
    std::string name = e.Name();
    std::string shown = SjisToUtf8(name);
    EntryReadNotes notes;
    EntryStatus status = ReadEntryData(archive.source, TailOf(e), data, notes);
    switch (status) {
      case EntryStatus::kOk:
        if (notes.repaired) {
          ++repairable;
          std::printf("repairable  %s: one damaged block, the repair data restores it\n", shown.c_str());
        } else {
          ++intact;
        }
        break;
      case EntryStatus::kBadCompression:
        ++damaged;
        std::printf("damaged     %s: unknown compression code %u\n", shown.c_str(), e.compression);
        break;
      case EntryStatus::kOutOfMemory:
      case EntryStatus::kUnpackOutOfMemory:
        ++damaged;
        std::printf("unread      %s: out of memory\n", shown.c_str());
        break;
      case EntryStatus::kBufferTooSmall:
        ++damaged;
        std::printf("damaged     %s: unpacks to more than its announced %u bytes\n", shown.c_str(), e.unpackedSize);
        break;
      case EntryStatus::kDamaged:
        ++damaged;
        std::printf("damaged     %s: %s\n", shown.c_str(),
                    notes.repairTried ? "the repair data cannot restore it" : "no repair data can restore it");
        break;
    }
    // The engine hashes names in lower case: an entry hashed otherwise is
    // never found.
    if (e.nameHash != MurmurHash2(SjisLowerAsciiCopy(name))) {
      ++unfindable;
      std::printf("unfindable  %s: its name hash is not that of the lower-case name\n", shown.c_str());
    }
    progress.Update(i + 1, archive.entries.size(), shown);
  }
  std::printf("%zu entries: %zu intact, %zu repairable, %zu damaged, %zu unfindable\n", archive.entries.size(), intact,
              repairable, damaged, unfindable);
  // Repairable entries make the exit code 1 too, so status 0 means every entry was intact and
  // findable.
  return repairable + damaged + unfindable == 0 ? kExitOk : kExitProblem;
}

// The disk path for an entry name, or empty when the name would leave the
// target folder (absolute, empty or ".." components).
std::string ExtractPath(const std::string& folder, std::string_view name) {
  // Entry components are joined with '/' onto the folder, adding a '/' when the folder does not
  // end with one: folder "out" and name "bg\\a.png" give "out/bg/a.png".
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  size_t i = 0;
  while (true) {
    size_t end = i;
    // A '\\' or '/' separates components only when it is a one-byte character, so a Shift JIS
    // trail byte with the same value stays inside the name.
    while (end < name.size() && !((name[end] == '\\' || name[end] == '/') && SjisCharLength(name, end) == 1)) {
      end += SjisCharLength(name, end);
    }
    std::string_view component = name.substr(i, end - i);
    // An empty component refuses the whole name: this covers an empty name, a leading separator
    // (absolute path), a doubled separator and a trailing one; "." and ".." and embedded NUL bytes
    // are refused as well.
    if (component.empty() || component == "." || component == ".." || component.find('\0') != std::string_view::npos) {
      return {};
    }
    // Each component is converted from Shift JIS to UTF-8 separately, after the separator split.
    path += SjisToUtf8(component);
    if (end >= name.size()) return path;
    path += '/';
    i = end + 1;
  }
}

int Extract(Arguments args) {
  OpenedArchive archive;
  if (ToolStatus s = OpenArchive(args[0], archive); !s.ok) return Fail(s);
  const std::string& folder = args[1];
  size_t failed = 0;
  Progress progress("extracting");
  std::vector<uint8_t> data;
  for (size_t i = 0; i < archive.entries.size(); ++i) {
    const IndexEntryView& e = archive.entries[i];
    std::string name = e.Name();
    std::string shown = SjisToUtf8(name);
    // The name is checked before its data is read, so a refused name costs no unpacking.
    std::string path = ExtractPath(folder, name);
    if (path.empty()) {
      ++failed;
      std::fprintf(stderr, "korvas-pack: %s: refused, the name leaves the target folder\n", shown.c_str());
      continue;
    }
    EntryReadNotes notes;
    // Any status other than kOk counts as a failure, while an entry restored by the repair data is
    // written and noted.
    if (ReadEntryData(archive.source, TailOf(e), data, notes) != EntryStatus::kOk) {
      ++failed;
      std::fprintf(stderr, "korvas-pack: %s: damaged, not extracted\n", shown.c_str());
      continue;
    }
    std::error_code ec;
    // The error_code overload keeps a failure here from throwing; only the write result below is
    // checked.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (ToolStatus s = WriteFileAtomically(path, data); !s.ok) {
      ++failed;
      std::fprintf(stderr, "korvas-pack: %s\n", s.message.c_str());
      continue;
    }
    if (notes.repaired) std::fprintf(stderr, "korvas-pack: %s: repaired on the way\n", shown.c_str());
    // Entries that fail skip this update, so the drawn count can lag until the next success.
    progress.Update(i + 1, archive.entries.size(), shown);
  }
  if (failed) std::fprintf(stderr, "korvas-pack: %zu of %zu entries not extracted\n", failed, archive.entries.size());
  return failed ? kExitProblem : kExitOk;
}

int Append(Arguments args) {
  std::string saver;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    // "--saver" takes the next argument as its value only when one follows; a trailing "--saver"
    // counts as a positional argument.
    if (args[i] == "--saver" && i + 1 < args.size()) {
      saver = args[++i];
    } else {
      positional.push_back(args[i]);
    }
  }
  // e.g. "append eng.exe a.qpf out.exe --saver s.dat" gives three positional arguments and saver
  // "s.dat".
  if (positional.size() != 3) {
    std::fprintf(stderr, "usage: korvas-pack append ENGINE ARCHIVE OUT [--saver DATA]\n");
    return kExitUsage;
  }
  ToolStatus status = AppendArchive(positional[0], positional[1], positional[2], saver);
  return status.ok ? kExitOk : Fail(status);
}

int Stamp(Arguments args) {
  ToolStatus status = StampExecutable(args[0]);
  return status.ok ? kExitOk : Fail(status);
}

// The image converter writes next to OUT and renames, like every output of
// this tool.
int ConvertThroughTemporary(const std::string& out, const std::function<bool(const std::string&, std::string&)>& convert) {
  // The process id in the temporary name keeps two runs writing the same OUT from using the same
  // temporary file.
  std::string temporary = out + ".korvas-pack-" + std::to_string(CurrentProcessId());
  std::string error;
  // On failure the temporary file is removed and OUT keeps whatever it held before.
  if (!convert(temporary, error)) {
    std::remove(temporary.c_str());
    std::fprintf(stderr, "korvas-pack: %s\n", error.c_str());
    return kExitProblem;
  }
  if (std::rename(temporary.c_str(), out.c_str()) != 0) {
    std::remove(temporary.c_str());
    std::fprintf(stderr, "korvas-pack: cannot write %s\n", out.c_str());
    return kExitProblem;
  }
  return kExitOk;
}

int Qcg(Arguments args) {
  QcgStorage storage = QcgStorage::kZlib;
  // Only a third argument is looked at, and it must be "--raw"; without it the pixels are
  // zlib-packed.
  if (args.size() > 2) {
    if (args[2] != "--raw") {
      std::fprintf(stderr, "korvas-pack: unknown option %s\n", args[2].c_str());
      return kExitUsage;
    }
    storage = QcgStorage::kRaw;
  }
  return ConvertThroughTemporary(args[1], [&](const std::string& out, std::string& error) {
    return ConvertToQcg(args[0], out, storage, error);
  });
}

int Png(Arguments args) {
  return ConvertThroughTemporary(args[1], [&](const std::string& out, std::string& error) {
    return ConvertQcgToPng(args[0], out, error);
  });
}

// Frame sequences from numbered JPEGs: every .jpg in DIR whose name holds
// a number is a frame, in the order of the numbers; "NAME_alpha.jpg" is the
// alpha image of "NAME.jpg". Either every frame has one or none.
int Seq(Arguments args) {
  // The optional value defaults to 0; strtol with base 0 accepts "16", "0x10" and "020" (octal)
  // alike, and text that is not a number gives 0.
  int32_t value = 0;
  if (args.size() > 2) {
    if (args[2] != "--value" || args.size() < 4) {
      std::fprintf(stderr, "usage: korvas-pack seq OUT.qsq DIR [--value N]\n");
      return kExitUsage;
    }
    value = static_cast<int32_t>(std::strtol(args[3].c_str(), nullptr, 0));
  }
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<std::pair<long long, fs::path>> numbered;
  for (const fs::directory_entry& entry : fs::directory_iterator(args[1], ec)) {
    const fs::path& p = entry.path();
    std::string ext = p.extension().string();
    // The extension is compared in lower case, so ".JPG" and ".Jpeg" count as frames.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string stem = p.stem().string();
    // Alpha pictures are skipped here and looked up by name for each frame below.
    if ((ext != ".jpg" && ext != ".jpeg") || stem.ends_with("_alpha")) continue;
    const size_t digit = stem.find_first_of("0123456789");
    if (digit == std::string::npos) continue;
    // The frame number is the first run of digits in the stem: "frame012" gives 12 and "a1b2"
    // gives 1.
    numbered.emplace_back(std::stoll(stem.substr(digit, stem.find_first_not_of("0123456789", digit) - digit)), p);
  }
  // A folder that cannot be read and one with no numbered JPEG get the same message.
  if (ec || numbered.empty()) {
    std::fprintf(stderr, "korvas-pack: no numbered JPEG frames in %s\n", args[1].c_str());
    return kExitProblem;
  }
  // Sorting the pairs orders frames by number; equal numbers fall back to the path order.
  std::sort(numbered.begin(), numbered.end());
  std::vector<SequenceInputFrame> frames;
  int width = 0, height = 0;
  size_t withAlpha = 0;
  for (const auto& [number, path] : numbered) {
    SequenceInputFrame frame;
    DecodedImage image;
    if (ReadWholeFile(path.string(), frame.colour) != ReadResult::kOk || !DecodeJpeg(frame.colour, image).ok()) {
      std::fprintf(stderr, "korvas-pack: %s is not a JPEG picture\n", path.string().c_str());
      return kExitProblem;
    }
    // The sequence's width and height come from the first frame after sorting.
    if (frames.empty()) {
      width = image.width;
      height = image.height;
    }
    fs::path alpha = path;
    // The alpha name keeps the frame's own extension spelling: "A.JPG" looks for "A_alpha.JPG".
    alpha.replace_filename(path.stem().string() + "_alpha" + path.extension().string());
    if (fs::exists(alpha, ec)) {
      DecodedImage mask;
      if (ReadWholeFile(alpha.string(), frame.alpha) != ReadResult::kOk || !DecodeJpeg(frame.alpha, mask).ok() ||
          mask.width != image.width || mask.height != image.height) {
        std::fprintf(stderr, "korvas-pack: %s is not an alpha picture of its frame's size\n", alpha.string().c_str());
        return kExitProblem;
      }
      ++withAlpha;
    }
    frames.push_back(std::move(frame));
  }
  // Mixing frames with and without alpha is refused, e.g. 3 of 10 frames having one.
  if (withAlpha != 0 && withAlpha != frames.size()) {
    std::fprintf(stderr, "korvas-pack: %zu of %zu frames have an alpha picture; all or none must\n", withAlpha,
                 frames.size());
    return kExitProblem;
  }
  const std::vector<uint8_t> bytes = WriteFrameSequence(frames, {width, height, value});
  std::string error;
  // Mode 0644 gives the output file owner read-write and read-only for everyone else.
  if (!WriteFileReplacing(args[0], bytes, 0644, &error)) {
    std::fprintf(stderr, "korvas-pack: cannot write %s: %s\n", args[0].c_str(), error.c_str());
    return kExitProblem;
  }
  std::printf("%zu frames%s, %dx%d\n", frames.size(), withAlpha ? " with alpha" : "", width, height);
  return kExitOk;
}

struct Subcommand {
  std::string_view name;
  std::string_view usage;
  std::string_view summary;
  // main refuses fewer arguments than this before calling run, so handlers read args up to this
  // count without checking.
  size_t minArguments;
  int (*run)(Arguments);
};

// Row order sets both the order of the help text and the order in which main compares names.
constexpr Subcommand kSubcommands[] = {
    {"create",
     "OUT.qpf DIR [--store|--compress] [--repair] [--exclude PATTERN]...\n"
     "      [--no-default-excludes] [--follow-outside-links] [-v]",
     "pack every file under DIR; names are relative to DIR, lower-case, with '\\'\n"
     "      separators, as the engine asks for them. --compress (the default) keeps\n"
     "      an entry stored where zlib does not make it smaller; --repair adds data\n"
     "      that restores one damaged 1 KiB block per entry.\n"
     "      --exclude leaves out what PATTERN matches: '*' and '?' within a name,\n"
     "      '**' across folders; without a '/' it matches a name at any depth, with\n"
     "      one the path from DIR ('/x' is x at the top of DIR); a trailing '/'\n"
     "      matches folders only; a matching folder is left out whole. The archive\n"
     "      being written is always left out; the patterns under 'Left out by\n"
     "      default' below are too, unless --no-default-excludes.\n"
     "      A symbolic link gives entries under its own path with its target's bytes;\n"
     "      one that leads out of DIR is skipped with a warning unless\n"
     "      --follow-outside-links. -v lists each entry and what was left out",
     2, Create},
    {"list", "ARCHIVE", "list the entries: type, packing, size, stored size, name", 1, List},
    {"verify", "ARCHIVE",
     "check the hash of every entry and report what the repair data would fix;\n"
     "      exit status 1 when any entry is not intact",
     1, Verify},
    {"extract", "ARCHIVE DIR", "write every entry as a file under DIR", 2, Extract},
    {"append", "ENGINE ARCHIVE OUT [--saver DATA]",
     "write OUT: the engine executable with ARCHIVE appended (and screen-saver\n"
     "      data), which then reads every file from itself",
     3, Append},
    {"qcg", "IN.(png|bmp|jpg) OUT.qcg [--raw]",
     "convert a picture to the engine's own image format (two zlib streams split at\n"
     "      the middle row; --raw stores the pixels unpacked)",
     2, Qcg},
    {"png", "IN.qcg OUT.png", "convert a .qcg picture back to PNG, with its alpha channel", 2, Png},
    {"seq", "OUT.qsq DIR [--value N]",
     "write a frame sequence from the numbered JPEGs in DIR (NAME_alpha.jpg: a frame's alpha)", 2, Seq},
    {"stamp", "EXECUTABLE", "write the executable's length into its marker (a build step)", 1, Stamp},
};

// The summaries hold their own line breaks and indentation, so each row prints as a usage line
// followed by its summary.
void PrintHelp(std::FILE* out) {
  std::fprintf(out,
               "usage: korvas-pack COMMAND ARGUMENTS\n\n"
               "Pack archives (.qpf) for KORVAS titles. ARCHIVE may also be an executable\n"
               "with an archive appended. Outputs are written to a temporary file and renamed,\n"
               "so an interrupted run leaves no half-written file. korvas-pack --version\n"
               "prints the version.\n\n");
  for (const Subcommand& c : kSubcommands) {
    std::fprintf(out, "  %.*s %.*s\n      %.*s\n", static_cast<int>(c.name.size()), c.name.data(),
                 static_cast<int>(c.usage.size()), c.usage.data(), static_cast<int>(c.summary.size()),
                 c.summary.data());
  }
  std::fprintf(out, "\nLeft out by default (what the engine never reads from an archive):\n ");
  // Prints the same pattern list Create adds unless --no-default-excludes.
  for (const char* pattern : kDefaultPackExclusions) std::fprintf(out, " %s", pattern);
  std::fprintf(out, "\n");
}

}  // namespace
}  // namespace korvas

int main(int argc, char** argv) {
  using namespace korvas;
  // The subcommand span built below points into this vector, which lives until main returns.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    // With no arguments the help goes to stderr and exits 2 as a usage mistake; an explicit help
    // request prints to stdout and exits 0.
    PrintHelp(args.empty() ? stderr : stdout);
    return args.empty() ? kExitUsage : kExitOk;
  }
  if (args[0] == "--version") {
    std::printf("korvas-pack %s\n", KORVAS_VERSION);
    return kExitOk;
  }
  for (const Subcommand& c : kSubcommands) {
    if (args[0] != c.name) continue;
    Arguments rest(args.data() + 1, args.size() - 1);
    // A known command with too few arguments prints only its own usage line.
    if (rest.size() < c.minArguments) {
      std::fprintf(stderr, "usage: korvas-pack %.*s %.*s\n", static_cast<int>(c.name.size()), c.name.data(),
                   static_cast<int>(c.usage.size()), c.usage.data());
      return kExitUsage;
    }
    return c.run(rest);
  }
  // The suggestion list holds --help and --version as well as every command name; the message
  // calls the word an "option" when it starts with '-'.
  std::vector<std::string_view> known = {"--help", "--version"};
  for (const Subcommand& c : kSubcommands) known.push_back(c.name);
  const std::string near = NearestWord(args[0], known);
  std::fprintf(stderr, "korvas-pack: unknown %s %s%s%s (see korvas-pack --help)\n",
               args[0].starts_with("-") ? "option" : "command", args[0].c_str(), near.empty() ? "" : " (did you mean ",
               near.empty() ? "" : (near + "?)").c_str());
  return kExitUsage;
}
