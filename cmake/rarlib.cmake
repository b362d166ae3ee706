# The project's own archive library, with the published API of unrar.dll.
set(RARLIB_SOURCES
  rarlib/src/file.cpp rarlib/src/names.cpp rarlib/src/crypt.cpp rarlib/src/blake2sp.cpp
  rarlib/src/rar4.cpp rarlib/src/rar5.cpp rarlib/src/volume.cpp rarlib/src/extract.cpp
  rarlib/src/handle.cpp rarlib/src/api.cpp
  rarlib/src/lz29.cpp rarlib/src/filters29.cpp rarlib/src/ppmd.cpp rarlib/src/lz50.cpp)

# The fixture writer: a test tool that makes stored archives of both formats.
set(FIXTURE_WRITER_SOURCES
  tests/fixtures/rarwriter.cpp tests/fixtures/writer4.cpp tests/fixtures/writer5.cpp)
