// One open archive behind an API handle: its volumes, the format reader of
// the current volume, the password and the file header last read.
#ifndef RARLIB_HANDLE_H
#define RARLIB_HANDLE_H

#include <map>
#include <memory>
#include <string>

#include "format.h"
#include "rararchive.h"
#include "unpack.h"

namespace rarlib {

class Archive final : public PasswordSource {
public:
    ~Archive() override;

    // 0, or the OpenResult code.
    int open(const std::string &name, unsigned mode);
    const ArchiveInfo &info() const { return info_; }
    int format() const { return format_; }
    const std::string &volumeName() const { return volumeName_; }

    void setCallback(UNRARCALLBACK callback, LPARAM userData)
    {
        callback_ = callback;
        userData_ = userData;
    }
    void setPassword(std::u16string password);

    // The next file header, across volumes. 0, ERAR_END_ARCHIVE or an error.
    int readHeader(Entry &entry);
    // Skips, tests or extracts the file of the header last read.
    int processFile(int operation, const char *destPath, const char *destName);

    bool password(std::u16string &out) override;

private:
    class PackedStream;

    int openVolume(const std::string &name, ArchiveInfo &info);
    int nextVolume();
    int nextPart(Entry &part);
    int skipRest(const Entry &entry);
    int extractLink(const Entry &entry, const struct OutputPath &path);
    int readData(const Entry &first, bool extract, const struct OutputPath *path);
    bool rar5Keys(const CryptParams &crypt, Rar5Keys &keys);
    bool startDecrypt(const CryptParams &crypt, AesCbc &aes, Rar5Keys &keys);

    UNRARCALLBACK callback_ = nullptr;
    LPARAM userData_ = 0;
    unsigned mode_ = RAR_OM_LIST;
    int format_ = 0;
    bool newNaming_ = false;
    std::string volumeName_;
    std::unique_ptr<File> file_;
    std::unique_ptr<FormatReader> reader_; // reads *file_, so is destroyed before it
    ArchiveInfo info_;
    bool ended_ = false;

    std::u16string password_;
    bool havePassword_ = false;
    std::map<std::string, Rar5Keys> rar5KeyCache_;

    Entry entry_;
    bool haveEntry_ = false;

    std::unique_ptr<Unpacker> unpacker_; // kept from file to file for solid data
    uint64_t unpackerDict_ = 0;
    uint32_t unpackerVersion_ = 0;
};

// Where the signature of either format starts within the first MiB of the
// file, and which format it is (4 or 5); false if there is none.
bool FindSignature(File &file, uint64_t &pos, int &format);

} // namespace rarlib

#endif
