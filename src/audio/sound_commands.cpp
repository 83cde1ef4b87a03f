// Sound commands: SOUND, SOUND_DELETE and SOUND_GET.
//
// SOUND makes a sound object or group on first use and drives it: its
// arguments become requests for the sound thread, applied in this order:
//
//   file 2 (unloads a sound that is not idle, then loads; waits) · on 1 ·
//   start 6 · loop_start 7 · end 8 · loops 9 · pan 11 · frequency 12 ·
//   probe 13 · volume 10 (the fade target when play is given) ·
//   play 3 (1 plays with the fade of argument 5 and waits; anything else
//   stops with that fade) · pause 4 (waits)
//
// A new leaf needs a file; a path ending in "/" names a group, which never
// takes a file. A file that is found nowhere ends the command quietly.
// Without sound output SOUND does nothing.
//
// SOUND_DELETE unloads and removes an object, or a group with everything
// below it (deepest first). SOUND_GET reads one property under the lock; a
// missing object clears the destination.
#include <algorithm>
#include <climits>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "audio/sound.h"
#include "base/file_types.h"
#include "core/command_support.h"
#include "core/engine.h"
#include "storage/file_sources.h"

namespace korvas {
namespace {

int32_t Clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The sound a command names, as a normalised path in the sound tree. 1 names
// a group, 0 a leaf, -1 after an error report.
int CommandSoundPath(Engine& engine, int parameter, std::string& path) {
  return NormaliseName(engine, path, engine.evaluator.TextOf(parameter), engine.variables.soundBasePath,
                       Spaces::kRefused);
}

SoundNode* CreateSoundNode(Engine& engine, std::string_view path, bool group) {
  std::string_view missing;
  PathStatus status = PathStatus::kOk;
  SoundNode* node = nullptr;
  {
    std::lock_guard lock(engine.threads.globalLock);
    node = engine.sound.tree.CreateNode(path, group ? NodeKind::kGroup : NodeKind::kLeaf, 1, &missing, &status);
    if (node) node->record = std::make_shared<SoundObject>();
  }
  if (node) return node;
  if (status == PathStatus::kMissingComponent) {
    ReportError(engine, kErrorPathNotFound, Fatal::kYes, std::string(missing));
  } else {
    ReportErrorNoArgs(engine, kErrorNoPath, Fatal::kYes);
  }
  return nullptr;
}

SoundState StateOf(Engine& engine, SoundNode* node) {
  std::lock_guard lock(engine.threads.globalLock);
  return node->record->state;
}

// Queues a request and waits until it is done.
void Request(Engine& engine, SoundNode* node, SoundCode code, int64_t value, std::string_view name = {}) {
  WaitForSoundCommand(engine, EnqueueSoundCommand(engine, node, code, Clamp32(value), name));
}

// Argument 2: the file.
enum class FileStep : uint8_t { kLoaded, kNotFound, kFailed };

FileStep LoadFile(Engine& engine, SoundNode* node) {
  if (StateOf(engine, node) != SoundState::kIdle) {
    EnqueueSoundCommand(engine, node, SoundCode::kUnload, 0);
    WaitForSoundIdle(engine, node);
  }
  // A name with the extension of another kind of file (a picture) is looked
  // for as it is, so that it is refused as not a sound rather than missed.
  const std::string_view name = engine.evaluator.TextOf(kSoundFile);
  const auto named = static_cast<FileType>(FileTypeOf(name));
  const bool otherKind = named != FileType::kOther && named != FileType::kWav && named != FileType::kOgg;
  FileLocation location;
  std::string found;
  const int r = LocateResource(engine, name, otherKind ? ResourceKind::kExact : ResourceKind::kSound, location, found);
  if (r < 0) return FileStep::kFailed;
  if (r == 1) return FileStep::kNotFound;
  SoundFileKind kind = SoundFileKind::kNone;
  if (location.type == static_cast<uint8_t>(FileType::kWav)) kind = SoundFileKind::kWav;
  if (location.type == static_cast<uint8_t>(FileType::kOgg)) kind = SoundFileKind::kOgg;
  if (kind == SoundFileKind::kNone) {
    ReportError(engine, kErrorUnsupportedType, Fatal::kYes, CommandNameOf(engine, Opcode::SOUND), found);
    return FileStep::kFailed;
  }
  {
    std::lock_guard lock(engine.threads.globalLock);
    node->record->fileKind = kind;
  }
  Request(engine, node, SoundCode::kLoad, 0, found);
  return FileStep::kLoaded;
}

// --- SOUND_DELETE --------------------------------------------------------------

void CollectDeepestFirst(SoundNode* parent, std::vector<SoundNode*>& out) {
  for (SoundNode* n = parent->firstChild; n; n = n->nextSibling) {
    if (n->isGroup) CollectDeepestFirst(n, out);
    out.push_back(n);
  }
}

// Unloads the object and frees its node. Every request queued for it is done
// before the node goes: requests run in order, and the Unload is the last.
void DeleteSoundNode(Engine& engine, SoundNode* node) {
  SoundSystem& s = engine.sound;
  if (s.threadStarted) {
    const int entry = EnqueueSoundCommand(engine, node, SoundCode::kUnload, 0);
    if (entry >= 0) {
      WaitForSoundCommand(engine, entry);
    } else {
      for (;;) {
        {
          std::lock_guard lock(engine.threads.globalLock);
          if (s.readIndex == s.writeIndex || engine.threads.soundThreadDone == 1) break;
        }
        if (engine.run.quit) break;
        engine.platform.Sleep(1);
      }
    }
  }
  std::lock_guard lock(engine.threads.globalLock);
  // A request that could not run (the thread has ended) must not find the
  // node later.
  for (SoundQueueEntry& e : s.queue) {
    if (e.node == node) e.node = nullptr;
  }
  s.tree.Destroy(node);
}

// --- SOUND_GET ------------------------------------------------------------------

struct Cleared {};
using Property = std::variant<int64_t, std::string, Cleared>;

// The level of one channel of the frame at the play cursor; -1 when it
// cannot be measured.
int64_t LevelAtCursor(const SoundObject& o, int channel) {
  const PcmFormat& f = o.format;
  if (!o.buffer || (f.channels != 1 && f.channels != 2) || (f.bitsPerSample != 8 && f.bitsPerSample != 16)) return -1;
  uint8_t frame[4] = {};
  const size_t bytes = static_cast<size_t>(f.BlockAlign());
  if (!o.buffer->Read(o.buffer->PlayCursor(), std::span<uint8_t>(frame, bytes))) return -1;
  const int c = std::min(channel, f.channels - 1);
  if (f.bitsPerSample == 8) return std::abs(static_cast<int>(frame[c]) - 128);
  const auto v = static_cast<int16_t>(static_cast<uint16_t>(frame[2 * c] | (frame[2 * c + 1] << 8)));
  return std::abs(static_cast<int>(v));
}

Property PropertyOf(const SoundObject& o, int parameter) {
  switch (parameter) {
    case kSoundGetLoaded:
      return int64_t{o.fileKind != SoundFileKind::kNone ? 1 : 0};
    case kSoundGetSwitch:
      return int64_t{o.enabled};
    case kSoundGetPlaying:
      return int64_t{o.state == SoundState::kFadingIn || o.state == SoundState::kPlaying ||
                             o.state == SoundState::kFadingOut
                         ? 1
                         : 0};
    case kSoundGetPaused:
      return int64_t{o.paused};
    case kSoundGetVolume:
      return int64_t{o.volume};
    case kSoundGetPan:
      return int64_t{o.pan};
    case kSoundGetFrequency:
      return int64_t{o.frequency};
    case kSoundGetFile:
      return o.fileName;
    case kSoundGetFileKind:
      return int64_t{static_cast<int64_t>(o.fileKind)};
    case kSoundGetStart:
      return int64_t{o.startPosition};
    case kSoundGetLoopStart:
      return int64_t{o.loopStart};
    case kSoundGetEnd:
      return int64_t{o.endPosition};
    case kSoundGetLoopLimit:
      return int64_t{o.loopLimit};
    case kSoundGetLoopsPlayed:
      return int64_t{o.loopsPlayed};
    case kSoundGetPosition: {
      const int64_t bytesPerSecond = o.BytesPerSecond();
      if (bytesPerSecond <= 0) return Cleared{};
      return o.bytesPlayed * 1000 / bytesPerSecond;
    }
    case kSoundGetLength:
      return o.length;
    case kSoundGetChannels:
      return int64_t{o.format.channels};
    case kSoundGetBitsPerSample:
      return int64_t{o.format.bitsPerSample};
    case kSoundGetSampleRate:
      return int64_t{o.format.sampleRate};
    case kSoundGetLevel1:
      return LevelAtCursor(o, 0);
    case kSoundGetLevel2:
      return LevelAtCursor(o, 1);
    case kSoundGetDecodeKind:
      return int64_t{static_cast<int64_t>(o.decodeKind)};
    default:
      return Cleared{};
  }
}

// A number variable gets 0, a string variable the empty text.
bool ClearDestination(Engine& engine, const VariableRef& ref) {
  if (TypeOf(engine, ref.number) == VarType::kString) return StoreText(engine, ref, "");
  return StoreNumber(engine, ref, 0);
}

bool StoreProperty(Engine& engine, const VariableRef& ref, const Property& p) {
  if (const auto* n = std::get_if<int64_t>(&p)) return StoreNumber(engine, ref, *n);
  if (const auto* t = std::get_if<std::string>(&p)) return StoreText(engine, ref, *t);
  return ClearDestination(engine, ref);
}

// The selectors of SOUND_GET: the first of these that is given decides...
constexpr int kDeciding[] = {kSoundGetLoaded, kSoundGetSwitch,  kSoundGetPlaying, kSoundGetPaused,
                             kSoundGetVolume, kSoundGetPan,     kSoundGetFrequency};
// ...and without one of them, each of these that is given is stored in turn.
constexpr int kInTurn[] = {kSoundGetFileKind,  kSoundGetFile,        kSoundGetStart,      kSoundGetLoopStart,
                           kSoundGetEnd,       kSoundGetLoopLimit,   kSoundGetLoopsPlayed, kSoundGetPosition,
                           kSoundGetLength,    kSoundGetChannels,    kSoundGetBitsPerSample, kSoundGetSampleRate,
                           kSoundGetLevel1,    kSoundGetLevel2,      kSoundGetDecodeKind};

}  // namespace

int HandleSound(Engine& engine) {
  if (FetchArguments(engine, Opcode::SOUND) != 0) return -1;
  if (!engine.sound.deviceOpen) return 0;
  Evaluator& ev = engine.evaluator;
  std::string path;
  const int kind = CommandSoundPath(engine, kSoundPath, path);
  if (kind < 0) return -1;
  const bool group = kind == 1;
  if (group && ev.Has(kSoundFile)) {
    ReportError(engine, kErrorFileOnGroup, Fatal::kYes, CommandNameOf(engine, Opcode::SOUND));
    return -1;
  }
  SoundNode* node = FindSound(engine, path, group ? NodeKind::kGroup : NodeKind::kLeaf);
  if (!node) {
    if (!group && !ev.Has(kSoundFile)) return 0;
    node = CreateSoundNode(engine, path, group);
    if (!node) return -1;
  }

  if (ev.Has(kSoundFile)) {
    switch (LoadFile(engine, node)) {
      case FileStep::kLoaded:
        break;
      case FileStep::kNotFound:
        return 0;
      case FileStep::kFailed:
        return -1;
    }
  }
  if (ev.Has(kSoundSwitch)) {
    int32_t volume;
    {
      std::lock_guard lock(engine.threads.globalLock);
      node->record->enabled = ev.Int(kSoundSwitch) != 0 ? 1 : 0;
      volume = node->record->volume;
    }
    EnqueueSoundCommand(engine, node, SoundCode::kSetVolume, volume);
  }
  constexpr std::pair<int, SoundCode> kSettings[] = {
      {kSoundStart, SoundCode::kSetStart}, {kSoundLoopStart, SoundCode::kSetLoopStart}, {kSoundEnd, SoundCode::kSetEnd}};
  for (auto [parameter, code] : kSettings) {
    if (ev.Has(parameter)) EnqueueSoundCommand(engine, node, code, Clamp32(ev.Int(parameter)));
  }
  if (ev.Has(kSoundLoopLimit)) {
    const int32_t loops = Clamp32(ev.Int(kSoundLoopLimit));
    {
      std::lock_guard lock(engine.threads.globalLock);
      node->record->loopLimit = loops;
    }
    EnqueueSoundCommand(engine, node, SoundCode::kSetLoops, loops);
  }
  constexpr std::pair<int, SoundCode> kLater[] = {{kSoundPan, SoundCode::kSetPan},
                                                  {kSoundFrequency, SoundCode::kSetFrequency},
                                                  {kSoundProbe, SoundCode::kProbe}};
  for (auto [parameter, code] : kLater) {
    if (ev.Has(parameter)) EnqueueSoundCommand(engine, node, code, Clamp32(ev.Int(parameter)));
  }
  if (ev.Has(kSoundVolume)) {
    const SoundCode code = ev.Has(kSoundPlay) ? SoundCode::kSetFadeTarget : SoundCode::kSetVolume;
    EnqueueSoundCommand(engine, node, code, Clamp32(ev.Int(kSoundVolume)));
  }
  if (ev.Has(kSoundPlay)) {
    const int64_t fade = ev.Int(kSoundFade, 0);
    if (ev.Int(kSoundPlay) == 1) {
      Request(engine, node, SoundCode::kPlay, fade);
    } else {
      EnqueueSoundCommand(engine, node, SoundCode::kStop, Clamp32(fade));
    }
  }
  if (ev.Has(kSoundPause)) Request(engine, node, SoundCode::kPause, ev.Int(kSoundPause) == 1 ? 1 : 0);
  return 0;
}

int HandleSoundDelete(Engine& engine) {
  if (FetchArguments(engine, Opcode::SOUND_DELETE) != 0) return -1;
  std::string path;
  const int kind = CommandSoundPath(engine, kSoundDeletePath, path);
  if (kind < 0) return -1;
  SoundNode* node = FindSound(engine, path, kind == 1 ? NodeKind::kGroup : NodeKind::kLeaf);
  if (!node) return 0;
  std::vector<SoundNode*> doomed;
  if (node->isGroup) CollectDeepestFirst(node, doomed);
  doomed.push_back(node);
  for (SoundNode* n : doomed) DeleteSoundNode(engine, n);
  return 0;
}

int HandleSoundGet(Engine& engine) {
  if (FetchArguments(engine, Opcode::SOUND_GET) != 0) return -1;
  Evaluator& ev = engine.evaluator;
  VariableRef ref;
  if (!DestinationVariable(engine, kSoundGetResult, ref)) return ev.failed ? -1 : 0;
  std::string path;
  const int kind = CommandSoundPath(engine, kSoundGetPath, path);
  if (kind < 0) return -1;
  SoundNode* node = FindSound(engine, path, kind == 1 ? NodeKind::kGroup : NodeKind::kLeaf);
  if (!node) return ClearDestination(engine, ref) ? 0 : -1;

  std::vector<Property> stores;
  {
    std::lock_guard lock(engine.threads.globalLock);
    const SoundObject& o = *node->record;
    const int* deciding = std::find_if(std::begin(kDeciding), std::end(kDeciding), [&](int p) { return ev.Has(p); });
    if (deciding != std::end(kDeciding)) {
      stores.push_back(PropertyOf(o, *deciding));
    } else {
      for (int p : kInTurn) {
        if (ev.Has(p)) stores.push_back(PropertyOf(o, p));
      }
    }
  }
  for (const Property& p : stores) {
    if (!StoreProperty(engine, ref, p)) return -1;
  }
  return 0;
}

}  // namespace korvas
