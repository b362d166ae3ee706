// The resources of quorvane.exe: icon image, icon group "A" and version block.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Checks the resources of an executable byte by byte and string by string. main takes the paths of
// the executable and the .ico file from the command line and must store them before the tests run.
// The fixture maps the executable as data for each test; Resource copies one resource out of it,
// while the two Count callbacks append what Windows enumerates to a vector passed through the list
// argument. The version test reads the file by its path and needs no fixture.
const char *exePath;
const char *iconPath;
const WORD english = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// Gives an empty vector when the resource does not exist in US English, so the callers' size
// checks fail before any byte is read.
std::vector<unsigned char> Resource(HMODULE module, LPCSTR type, LPCSTR name)
{
    HRSRC found = FindResourceExA(module, type, name, english);
    if (!found)
        return {};
    // The locked pointer leads into the mapped module and is good only until FreeLibrary, hence
    // the copy.
    const unsigned char *data = (const unsigned char *)LockResource(LoadResource(module, found));
    return std::vector<unsigned char>(data, data + SizeofResource(module, found));
}

// A type is either a small integer carried in the pointer or a real string. Integers are written
// as "#" and the number, so RT_ICON becomes "#3".
BOOL CALLBACK CountType(HMODULE, LPSTR type, LONG_PTR list)
{
    ((std::vector<std::string> *)list)
        ->push_back(IS_INTRESOURCE(type) ? "#" + std::to_string((ULONG_PTR)type) : type);
    return TRUE;
}

BOOL CALLBACK CountLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR list)
{
    ((std::vector<WORD> *)list)->push_back(language);
    return TRUE;
}

struct Resources : ::testing::Test {
    HMODULE module = NULL;
    void SetUp() override
    {
        // Mapped as a data file, the executable's code is not run and its imports are not
        // resolved.
        module = LoadLibraryExA(exePath, NULL, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module, (HMODULE)NULL) << exePath;
    }
    void TearDown() override { FreeLibrary(module); }
};

TEST_F(Resources, ExactlyIconImageIconGroupAndVersionInEnglish)
{
    std::vector<std::string> types;
    EnumResourceTypesA(module, CountType, (LONG_PTR)&types);
    // These are icon (3), icon group (14) and version (16). The vectors are compared whole, so an
    // additional type fails too.
    EXPECT_EQ(types, (std::vector<std::string>{"#3", "#14", "#16"}));

    for (auto [type, name] : {std::pair<LPCSTR, LPCSTR>{RT_ICON, MAKEINTRESOURCEA(1)},
                              {RT_GROUP_ICON, "A"},
                              {RT_VERSION, MAKEINTRESOURCEA(1)}}) {
        std::vector<WORD> languages;
        EnumResourceLanguagesA(module, type, name, CountLanguage, (LONG_PTR)&languages);
        // 0x0409 is US English: primary language 9 plus sublanguage 1 shifted left by 10 bits. A
        // second language for the same resource would make the vector longer and fail.
        EXPECT_EQ(languages, std::vector<WORD>{0x0409}) << (ULONG_PTR)type;
    }
}

TEST_F(Resources, IconImageIsTheGeneratedOpaque16ColourPicture)
{
    std::vector<unsigned char> image = Resource(module, RT_ICON, MAKEINTRESOURCEA(1));
    // 40 bytes of header, 16 palette entries of 4 bytes, 32 x 32 pixels at half a byte (512) and a
    // one-bit mask of 128 bytes make 744.
    ASSERT_EQ(image.size(), 744u);
    const BITMAPINFOHEADER *header = (const BITMAPINFOHEADER *)image.data();
    EXPECT_EQ(header->biSize, 40u);
    EXPECT_EQ(header->biWidth, 32);
    // An icon's header counts the colour rows and the mask rows together, so 32 rows of picture
    // give 64.
    EXPECT_EQ(header->biHeight, 64);
    EXPECT_EQ(header->biBitCount, 4);
    EXPECT_EQ(header->biPlanes, 1);
    // The mask is the last 32 rows of 4 bytes; a zero bit leaves its pixel opaque.
    for (size_t i = 744 - 128; i < 744; i++)
        ASSERT_EQ(image[i], 0) << "mask byte " << i;

    // The same bytes as the .ico the build made from the pixel map.
    FILE *ico = fopen(iconPath, "rb");
    ASSERT_NE(ico, (FILE *)NULL) << iconPath;
    // An .ico file with one picture has a 6-byte header and a 16-byte entry, so the image starts
    // at offset 22.
    std::vector<unsigned char> icoBytes(6 + 16 + 744);
    ASSERT_EQ(fread(icoBytes.data(), 1, icoBytes.size(), ico), icoBytes.size());
    fclose(ico);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), icoBytes.begin() + 22));
}

TEST_F(Resources, IconGroupHasOneEntryForImageOne)
{
    std::vector<unsigned char> group = Resource(module, RT_GROUP_ICON, "A");
    // An entry takes 14 bytes here against 16 in an .ico file, because a two-byte resource id
    // replaces the four-byte file offset. The size bytes E8 02 read as 0x02E8, which is 744.
    ASSERT_EQ(group.size(), 6u + 14u);
    const unsigned char expected[] = {0, 0, 1, 0, 1, 0,                  // icon group, one entry
                                      32, 32, 16, 0, 1, 0, 4, 0,         // size, colours, planes, bits
                                      0xE8, 0x02, 0, 0, 1, 0};           // 744 bytes, id 1
    EXPECT_TRUE(std::equal(group.begin(), group.end(), expected));
}

TEST(Version, FixedPartAndStringTable)
{
    DWORD ignored;
    DWORD size = GetFileVersionInfoSizeA(exePath, &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(exePath, 0, size, block.data()));

    VS_FIXEDFILEINFO *fixed;
    UINT len;
    // The root path "\\" gives the fixed part. The pointers returned by these queries lead into
    // block, which must therefore outlive them.
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", (void **)&fixed, &len));
    // Each half holds two 16-bit numbers: 0x00020001 is 2 and 1, and 0x00010135 is 1 and 309,
    // together 2.1.1.309.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00020001u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00010135u); // 1.309
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00020001u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00010135u);
    EXPECT_EQ(fixed->dwFileFlagsMask, 0u);
    EXPECT_EQ(fixed->dwFileFlags, 0u);
    EXPECT_EQ(fixed->dwFileOS, 0u);
    EXPECT_EQ(fixed->dwFileType, 1u);
    EXPECT_EQ(fixed->dwFileSubtype, 0u);
    EXPECT_EQ(fixed->dwFileDateMS, 0u);
    EXPECT_EQ(fixed->dwFileDateLS, 0u);

    WORD *translation;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", (void **)&translation, &len));
    // Four bytes are exactly one pair of language and code page.
    ASSERT_EQ(len, 4u);
    EXPECT_EQ(translation[0], 0x0807);
    EXPECT_EQ(translation[1], 1252);

    struct {
        const char *key, *value;
    } strings[] = {{"FileVersion", ""},       {"FileDescription", "Quorvane for Win32"},
                   {"InternalName", "Quorvane"}, {"LegalCopyright", ""},
                   {"LegalTrademarks", ""},   {"OriginalFilename", ""},
                   {"ProductName", "Quorvane"}, {"ProductVersion", ""}};
    for (const auto &s : strings) {
        // The table's name is the translation pair in hex: language 0807, then code page 1252 as
        // 04E4.
        std::string path = std::string("\\StringFileInfo\\080704E4\\") + s.key;
        char *value = NULL;
        len = 0;
        ASSERT_TRUE(VerQueryValueA(block.data(), path.c_str(), (void **)&value, &len)) << s.key;
        EXPECT_STREQ(value, s.value) << s.key;
    }
    // The keys stand in this order in the block.
    const char *order[] = {"CompanyName",    "FileVersion",      "FileDescription",
                           "InternalName",   "LegalCopyright",   "LegalTrademarks",
                           "OriginalFilename", "ProductName",    "ProductVersion"};
    std::string raw(block.begin(), block.end());
    // Each key must be found at a higher offset than the one before it.
    size_t last = 0;
    for (const char *key : order) {
        // The block holds its keys as UTF-16, so every ASCII letter is followed by a zero byte.
        // The two zero bytes added in the search are the terminator and keep a longer key that
        // merely begins the same from matching.
        std::string wide;
        for (const char *k = key; *k; k++)
            wide += std::string(1, *k) + '\0';
        size_t at = raw.find(wide + std::string(2, '\0'));
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, last) << key;
        last = at;
    }

    char *company = NULL;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\080704E4\\CompanyName",
                               (void **)&company, &len));
    // CompanyName may hold any text but must not be empty, which is why the table above leaves it
    // out.
    EXPECT_GT(strlen(company), 0u);
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has already removed its own options from argc, so what remains is the program
    // name and the two paths.
    if (argc != 3) {
        fprintf(stderr, "usage: resources_test QUORVANE.EXE ICON.ICO\n");
        return 2;
    }
    exePath = argv[1];
    iconPath = argv[2];
    return RUN_ALL_TESTS();
}
