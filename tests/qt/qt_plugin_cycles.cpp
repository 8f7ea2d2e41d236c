// A host that loads the Qt image-format plug-in, reads a picture through
// it and unloads it again, CYCLES times, as a program that opens a plug-in
// per picture does. Every few hundred cycles it reads what the process
// keeps: the heap's bytes in use (mallinfo2) and its memory mappings.
//   qtN_plugin_cycles PLUGIN PICTURE CYCLES
// Prints the figures; exits 1 when a read failed, the plug-in stayed
// loaded after an unload, or the heap or the mappings grew between the
// settled cycle and the last.
#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QPluginLoader>
#include <QString>

#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {

// Heap growth below this is allocator noise, not a cycle's leftovers.
constexpr long long kHeapNoise = 64 * 1024;

struct Reading {
  long cycles = 0;
  long long heapBytes = 0;
  long mappings = 0;
};

long Mappings() {
  std::ifstream maps("/proc/self/maps");
  long lines = 0;
  for (std::string line; std::getline(maps, line);) ++lines;
  return lines;
}

Reading Read(long cycles) {
  const Reading reading{cycles, static_cast<long long>(mallinfo2().uordblks), Mappings()};
  std::printf("%10ld %14lld %10ld\n", reading.cycles, reading.heapBytes, reading.mappings);
  return reading;
}

// One cycle: load, read the picture through a handler of the plug-in,
// unload. Empty, or what failed.
QString Cycle(const QString& path, const QByteArray& picture) {
  QPluginLoader loader(path);
  loader.setLoadHints({});  // QPluginLoader's default, PreventUnloadHint, would keep it loaded
  auto* plugin = qobject_cast<QImageIOPlugin*>(loader.instance());
  if (!plugin) return QStringLiteral("cannot load the plug-in: ") + loader.errorString();
  QBuffer buffer;
  buffer.setData(picture);
  buffer.open(QIODevice::ReadOnly);
  QImage image;
  {
    std::unique_ptr<QImageIOHandler> handler(plugin->create(&buffer, "cbf"));
    if (!handler->read(&image) || image.isNull()) return QStringLiteral("the picture was not read");
  }
  if (!loader.unload()) return QStringLiteral("cannot unload the plug-in: ") + loader.errorString();
  // RTLD_NOLOAD finds the module only while it is still mapped.
  void* still = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_NOLOAD);
  if (still) {
    dlclose(still);
    return QStringLiteral("the plug-in stayed loaded after the unload");
  }
  return QString();
}

// Runs `count` cycles; the number that failed, the first failure shown.
long RunCycles(const QString& path, const QByteArray& picture, long count) {
  long failures = 0;
  for (long i = 0; i < count; ++i) {
    const QString failure = Cycle(path, picture);
    if (failure.isEmpty()) continue;
    if (failures++ == 0) std::fprintf(stderr, "%s\n", qUtf8Printable(failure));
  }
  return failures;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: qt_plugin_cycles PLUGIN PICTURE CYCLES\n", stderr);
    return 2;
  }
  const QString path = QFileInfo(QFile::decodeName(argv[1])).absoluteFilePath();
  QFile file(QFile::decodeName(argv[2]));
  if (!file.open(QIODevice::ReadOnly)) return 2;
  const QByteArray picture = file.readAll();
  const long cycles = std::strtol(argv[3], nullptr, 10);
  if (cycles < 20) return 2;

  std::printf("%s, %ld cycles\n%10s %14s %10s\n", argv[1], cycles, "cycles", "heap bytes", "mappings");
  // The first cycles fill caches of Qt's own (its plug-in metadata, the
  // allocator's pools): figures are compared from the settled cycle on.
  const long settled = std::min(500L, cycles / 2);
  const long step = std::max(1L, (cycles - settled + 4) / 5);
  long failures = 0;
  failures += RunCycles(path, picture, settled);
  const Reading atSettled = Read(settled);
  Reading last = atSettled;
  for (long done = settled; done < cycles;) {
    const long next = std::min(cycles, done + step);
    failures += RunCycles(path, picture, next - done);
    done = next;
    last = Read(done);
  }
  const long long grown = last.heapBytes - atSettled.heapBytes;
  std::printf("%ld cycles: %ld failed; heap %+lld bytes and mappings %+ld from cycle %ld to %ld\n", cycles, failures,
              grown, last.mappings - atSettled.mappings, settled, cycles);
  return failures == 0 && grown <= kHeapNoise && last.mappings == atSettled.mappings ? 0 : 1;
}
