// The studio's side of the MP3 component: its folder, the bundled copy, the user's replacement,
// loading with its checks, the encoder wrapper and the self-test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "audio_probe.h"
#include "encoder/mp3_bundle.h"
#include "encoder/mp3_component.h"

namespace fs = std::filesystem;

namespace {

// Drives the MP3 component loader against real files in a private directory, and compares its
// Russian error texts literally. The fixture points LOCALAPPDATA at that directory, from which the
// loader derives its root. With nothing in custom the real bundled build is written and loaded;
// put_custom places a fake build there instead, to provoke one failure at a time. Loaded encoders
// then go through encoding, flushing and the self-test, and the last tests cover the licence
// documents. File contents, inodes and leftover temporaries show what was written and what was
// left alone.
const char* kLocalFolderText = "Не найдена локальная папка компонентов Zodudu";
const char* kInterfaceText = "MP3-компонент не поддерживает необходимый интерфейс Zodudu";
const char* kBadVersionText = "Некорректная версия MP3-компонента";

// A call without a value as the text it failed with (nullopt: it succeeded).
std::optional<std::string> error_of(const vz::Result<void>& r) {
  if (r) return std::nullopt;
  return r.error_text();
}

// Owns the directory that stands in for the user's local application data. It creates only that
// directory, not root_, so a test can tell from the mere existence of root_, bundled or custom
// what the loader has made.
class Mp3Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests apart when they run in parallel processes. The
    // directory is still cleared first, since an earlier run that ended early may have left one
    // with the same id.
    dir_ = fs::temp_directory_path() / ("vz-mp3-files-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Must be set before the first loader call. The loader follows later changes too, which the
    // tests with a relative path rely on.
    setenv("LOCALAPPDATA", dir_.c_str(), 1);
    root_ = dir_ / "com.velvicast.zodudu" / "components" / "mp3";
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path bundled() const {
    // The folder is named by the SHA-256 of the bundled component, so a different build would get
    // a folder of its own.
    return root_ / "bundled" / std::string(vz::bundled_mp3_component_sha256()) / "vlvc_mp3_encoder.so";
  }
  fs::path custom() const { return root_ / "custom" / "vlvc_mp3_encoder.so"; }
  // Overwrites, because the table tests place several variants at this one path in turn.
  void put_custom(const std::string& fake) {
    fs::create_directories(custom().parent_path());
    fs::copy_file(fs::path(VZ_FAKE_MP3_DIR) / ("fake_mp3_" + fake + ".so"), custom(),
                  fs::copy_options::overwrite_existing);
  }
  // Finds files whose names start with ".tmp" at any depth below the folder. A folder that doesn't
  // exist gives an empty list, so a check for leftovers proves nothing about whether anything was
  // written.
  static std::vector<fs::path> temporaries(const fs::path& folder) {
    std::vector<fs::path> found;
    if (!fs::exists(folder)) return found;
    for (auto& e : fs::recursive_directory_iterator(folder))
      if (e.path().filename().string().rfind(".tmp", 0) == 0) found.push_back(e.path());
    return found;
  }

  fs::path dir_, root_;
};

TEST(Mp3Texts, ComponentErrorTexts) {
  struct Case {
    int32_t code;
    const char* text;
  };
  // Codes -1 to -5 have texts of their own; anything else, such as -6 or the positive 3, gets the
  // unknown-error text with its number kept.
  const Case cases[] = {{-1, "Не удалось обработать звук: неверные параметры (MP3 -1)"},
                        {-2, "Не удалось обработать звук: недостаточный буфер (MP3 -2)"},
                        {-3, "Не удалось обработать звук: ошибка кодирования (MP3 -3)"},
                        {-4, "Не удалось обработать звук: внутренняя ошибка компонента (MP3 -4)"},
                        {-5, "Не удалось обработать звук: кодировщик уже завершён (MP3 -5)"},
                        {-6, "Не удалось обработать звук: неизвестная ошибка компонента (MP3 -6)"},
                        {3, "Не удалось обработать звук: неизвестная ошибка компонента (MP3 3)"}};
  for (const auto& c : cases) EXPECT_EQ(vz::mp3_component_error_text("обработать звук", c.code), c.text);
}

TEST(Mp3Texts, BitrateCheck) {
  for (uint32_t ok : {32u, 40u, 48u, 64u, 80u, 96u, 112u, 128u, 160u, 192u, 224u, 256u, 320u})
    EXPECT_EQ(error_of(vz::validate_mp3_bitrate(ok)), std::nullopt) << ok;
  // 56 and 144 lie between 32 and 320 but are refused, so the check is a list of values and not a
  // range. The last one is the largest uint32_t, which would turn into -1 if it were narrowed to a
  // signed type.
  for (uint32_t bad : {0u, 8u, 56u, 144u, 321u, 4294967295u})
    EXPECT_EQ(error_of(vz::validate_mp3_bitrate(bad)),
              "Поддерживаются стандартные CBR-битрейты MP3 от 32 до 320 кбит/с")
        << bad;
}

TEST_F(Mp3Files, LocalFolderMustBeAbsolute) {
  // Replaces the absolute path from SetUp. The bitrate below is a valid one, so the folder is the
  // only thing left to complain about.
  setenv("LOCALAPPDATA", "relative/place", 1);
  EXPECT_EQ(vz::mp3_component_root().error_text(), kLocalFolderText);
  EXPECT_EQ(vz::load_mp3_component(128).error_text(), kLocalFolderText);
  EXPECT_EQ(vz::run_encoder_self_test(128).error_text(), kLocalFolderText);
}

TEST_F(Mp3Files, FirstLoadWritesTheBundledCopyAndLaterLoadsReuseIt) {
  auto first = vz::load_mp3_component(128);
  ASSERT_TRUE(first) << first.error_text();
  EXPECT_EQ(first->version(), "3.100");
  ASSERT_TRUE(fs::is_regular_file(bundled()));
  EXPECT_EQ(probe::read_bytes(bundled()), probe::read_bytes(VZ_BUILT_MP3_COMPONENT)) << "the program's own build";
  EXPECT_TRUE(temporaries(root_).empty());
  EXPECT_FALSE(fs::exists(root_ / "custom")) << "the program never makes the custom folder on a load";

  struct stat before {};
  ASSERT_EQ(stat(bundled().c_str(), &before), 0);
  auto second = vz::load_mp3_component(320);
  ASSERT_TRUE(second) << second.error_text();
  struct stat after {};
  ASSERT_EQ(stat(bundled().c_str(), &after), 0);
  // A replacement by rename would change the inode, and a rewrite in place the modification time;
  // both staying equal means the file was only read. The other bitrate shares the same file.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST_F(Mp3Files, AlteredBundledCopyIsReportedAndLeftAlone) {
  ASSERT_TRUE(vz::load_mp3_component(128));
  auto bytes = probe::read_bytes(bundled());
  // Flips a single bit and keeps the size, so only a look at the contents can notice it.
  bytes[bytes.size() / 2] ^= 0x01;
  probe::write_bytes(bundled(), bytes);
  auto r = vz::load_mp3_component(128);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error_text(),
            "Повреждён штатный компонент " + bundled().string() +
                ". Закройте Zodudu и переименуйте эту папку, затем запустите снова. Пользовательскую DLL "
                "размещайте в папке custom.");
  EXPECT_EQ(probe::read_bytes(bundled()), bytes) << "never rewritten";
}

TEST_F(Mp3Files, CustomComponentIsPreferredAndNeverReplaced) {
  struct Case {
    const char* fake;
    std::string error;  // empty: loads
  };
  // The version cases sit on the limit: 255 bytes plus the closing NUL load, a reported length of
  // 256 does not. A text of 12 letters with length 6 is refused because the byte after the sixth
  // is no NUL. For creation both answers count: code -3 fails even though a handle came with it,
  // and code 0 fails without one.
  const Case cases[] = {
      {"fine", ""},
      {"no_flush", kInterfaceText},
      {"abi2", "Версия интерфейса MP3-компонента несовместима со Zodudu"},
      {"version255", ""},
      {"version256", kBadVersionText},
      {"version_no_nul", kBadVersionText},
      {"version_utf8", kBadVersionText},
      {"version_fails", "Не удалось прочитать версию компонента: внутренняя ошибка компонента (MP3 -4)"},
      {"create_fails", "Не удалось создать кодировщик: ошибка кодирования (MP3 -3)"},
      {"create_null", "MP3-компонент не создал кодировщик"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fake);
    put_custom(c.fake);
    auto r = vz::load_mp3_component(128);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error_text();
      EXPECT_NE(r->version(), "3.100") << "the custom build, not the bundled one";
    } else {
      EXPECT_FALSE(r);
      EXPECT_EQ(r.error_text(), c.error);
    }
    EXPECT_FALSE(fs::exists(root_ / "bundled")) << "no fallback to the supplied copy";
  }
  put_custom("version255");
  auto r = vz::load_mp3_component(128);
  ASSERT_TRUE(r);
  // The longest accepted text arrives whole, not cut short.
  EXPECT_EQ(r->version(), std::string(255, 'v'));
}

TEST_F(Mp3Files, CustomPathThatIsNoLibrary) {
  // Only the parent is made here; each case puts its own kind of entry at the component's path.
  fs::create_directories(custom().parent_path());
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string error_prefix;
  };
  const Case cases[] = {
      {"folder", [&] { fs::create_directories(custom()); }, "Недопустимое расположение MP3-компонента"},
      {"dangling link", [&] { fs::create_symlink(dir_ / "nowhere.so", custom()); },
       "MP3-компонент не найден. Восстановите файлы Zodudu или установленный вами совместимый компонент."},
      {"garbage file",
       [&] {
         // An ordinary file passes the checks on its location, so the failure comes from the
         // loading itself.
         probe::write_bytes(custom(), {'n', 'o', 't', ' ', 'e', 'l', 'f'});
       },
       "Не удалось загрузить MP3-компонент: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Creating the link would throw if the folder of the previous case were still there. For a
    // link, remove_all deletes the link itself and not its target.
    fs::remove_all(custom());
    c.make();
    auto r = vz::load_mp3_component(192);
    ASSERT_FALSE(r);
    // Only the beginning is compared, as the load failure continues with details that depend on
    // the system.
    EXPECT_EQ(r.error_text().substr(0, c.error_prefix.size()), c.error_prefix);
    EXPECT_FALSE(fs::exists(root_ / "bundled"));
  }
}

TEST_F(Mp3Files, BitrateIsCheckedBeforeAnyFileIsTouched) {
  auto r = vz::load_mp3_component(56);
  EXPECT_EQ(r.error_text(), "Поддерживаются стандартные CBR-битрейты MP3 от 32 до 320 кбит/с");
  // SetUp doesn't create root_, so its absence shows that the bitrate was refused before any
  // folder was made.
  EXPECT_FALSE(fs::exists(root_));
}

TEST_F(Mp3Files, EnsureComponentFileRules) {
  const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
  // A bare file name has no parent folder and is refused.
  EXPECT_EQ(error_of(vz::ensure_component_file("lonely", bytes)), "Неверный путь компонента");
  // A regular file in the middle of the path makes creating the folders below it fail.
  probe::write_bytes(dir_ / "blocker", {9});
  auto blocked = error_of(vz::ensure_component_file(dir_ / "blocker" / "sub" / "file", bytes));
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->rfind("Не удалось создать папку компонента: ", 0), 0u) << *blocked;

  // Concurrent writers of one file: one move wins, every writer verifies the same bytes.
  const fs::path target = dir_ / "race" / "doc.txt";
  // 256 KiB makes it likelier that the writers overlap, and the varying bytes let the final
  // comparison notice misplaced parts.
  std::vector<uint8_t> big(256 * 1024);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 31);
  // One slot per thread, sized before the threads start, so the references stay valid and no lock
  // is needed. The slots are read only after the joins.
  std::vector<std::optional<std::string>> results(8);
  std::vector<std::thread> writers;
  for (auto& r : results) writers.emplace_back([&] { r = error_of(vz::ensure_component_file(target, big)); });
  for (auto& t : writers) t.join();
  for (auto& r : results) EXPECT_EQ(r, std::nullopt);
  EXPECT_EQ(probe::read_bytes(target), big);
  // Writers that lost the race must remove their temporary files as well.
  EXPECT_TRUE(temporaries(dir_ / "race").empty());
}

// ---- the wrapper ----

TEST_F(Mp3Files, WrapperEncodesAppendsAndFinishes) {
  auto r = vz::load_mp3_component(128);
  ASSERT_TRUE(r) << r.error_text();
  vz::Mp3Encoder& e = *r;
  std::vector<uint8_t> out = {7, 7, 7};
  // 1024 stereo frames are 2048 samples, so taking the first 2047 leaves the last frame without
  // its second channel.
  auto odd = probe::tone(1024, 440, 0.3);
  EXPECT_EQ(error_of(vz::encode_mp3_i16(e, std::span(odd).first(2047), out)),
            "Неполный стереокадр для MP3-кодирования");
  EXPECT_EQ(out, (std::vector<uint8_t>{7, 7, 7}));
  // Empty input succeeds and appends nothing, unlike the incomplete frame above.
  EXPECT_EQ(error_of(vz::encode_mp3_i16(e, {}, out)), std::nullopt);
  EXPECT_EQ(out.size(), 3u);
  for (int i = 0; i < 8; ++i)
    ASSERT_EQ(error_of(vz::encode_mp3_i16(e, probe::tone(1024, 440, 0.3, i * 1024), out)), std::nullopt);
  EXPECT_EQ(out[0], 7) << "appended after what was there";
  const auto before_nogap = out.size();
  ASSERT_EQ(error_of(vz::flush_mp3_encoder(e, vz::Mp3FlushMode::NoGap, out)), std::nullopt);
  // Growth here means the encoder still held data that the encode calls had not handed out.
  EXPECT_GT(out.size(), before_nogap);
  ASSERT_EQ(error_of(vz::encode_mp3_i16(e, odd, out)), std::nullopt) << "a no-gap flush keeps the encoder open";
  EXPECT_FALSE(e.finished());
  ASSERT_EQ(error_of(vz::flush_mp3_encoder(e, vz::Mp3FlushMode::Final, out)), std::nullopt);
  EXPECT_TRUE(e.finished());
  // After the final flush all three calls below must fail and add no byte, including a second
  // final flush.
  const auto final_size = out.size();
  EXPECT_EQ(error_of(vz::encode_mp3_i16(e, odd, out)), "MP3-кодировщик уже завершён");
  EXPECT_EQ(error_of(vz::flush_mp3_encoder(e, vz::Mp3FlushMode::NoGap, out)), "MP3-кодировщик уже завершён");
  EXPECT_EQ(error_of(vz::flush_mp3_encoder(e, vz::Mp3FlushMode::Final, out)), "MP3-кодировщик уже завершён");
  EXPECT_EQ(out.size(), final_size);
  // Drops the three marker bytes put in at the start, which are not part of the MP3 stream.
  std::vector<uint8_t> stream(out.begin() + 3, out.end());
  EXPECT_TRUE(probe::frames(stream)) << "whole frames";
}

TEST_F(Mp3Files, WrapperTurnsComponentCodesIntoTexts) {
  struct Case {
    const char* fake;
    std::string text;
    // Whether the failure closes the encoder. Code -3 and an impossible size do; -1, -2 and the
    // unknown 7 leave it open.
    bool finishes;
  };
  const Case cases[] = {
      {"encode_m3", "Не удалось обработать звук: ошибка кодирования (MP3 -3)", true},
      {"encode_m2", "Не удалось обработать звук: недостаточный буфер (MP3 -2)", false},
      {"encode_m1", "Не удалось обработать звук: неверные параметры (MP3 -1)", false},
      {"encode_7", "Не удалось обработать звук: неизвестная ошибка компонента (MP3 7)", false},
      {"encode_oversize", "MP3-компонент вернул некорректный размер данных", true},
  };
  auto samples = probe::tone(1024, 440, 0.3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fake);
    put_custom(c.fake);
    auto r = vz::load_mp3_component(128);
    ASSERT_TRUE(r) << r.error_text();
    std::vector<uint8_t> out = {1, 2};
    // The oversize variant answers 0 but claims one byte more than the capacity, so a success code
    // alone is not enough to accept the output.
    EXPECT_EQ(error_of(vz::encode_mp3_i16(*r, samples, out)), c.text);
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2})) << "output unchanged";
    EXPECT_EQ(r->finished(), c.finishes);
  }
}

TEST_F(Mp3Files, SelfTest) {
  // No component is needed to refuse this bitrate.
  EXPECT_EQ(vz::run_encoder_self_test(56).error_text(),
            "Поддерживаются стандартные CBR-битрейты MP3 от 32 до 320 кбит/с");
  auto r = vz::run_encoder_self_test(128);
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_EQ(r->codec, "MP3");
  EXPECT_EQ(r->sampleRateHz, 44100u);
  EXPECT_EQ(r->channels, 2);
  EXPECT_EQ(r->bitrateKbps, 128u);
  EXPECT_GE(r->encodedBytes, 128u);
  EXPECT_EQ(r->encoderVersion, "3.100");
}

// ---- licence documents ----

TEST_F(Mp3Files, LicencesAreWrittenOnceAndTheirFolderOpened) {
  const fs::path marker = dir_ / "opened.txt";
  const fs::path opener = dir_ / "opener.sh";
  {
    // The inner block closes the stream before the script is used. Its text would otherwise not be
    // surely on disk, and Linux refuses to execute a file that is still open for writing.
    std::ofstream script(opener);
    // Written aside and renamed: the test reads the marker as soon as it exists.
    script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << marker.string() << ".part' && mv '" << marker.string()
           << ".part' '" << marker.string() << "'\n";
  }
  fs::permissions(opener, fs::perms::owner_all);
  setenv("VZ_FOLDER_OPEN_COMMAND", opener.c_str(), 1);

  ASSERT_EQ(error_of(vz::open_component_licenses_folder()), std::nullopt);
  const fs::path folder = root_ / "licenses" / vz::mp3_licenses_digest();
  const char* names[] = {"THIRD_PARTY_NOTICES.md", "GPL-3.0.txt",       "LGPL-3.0.txt",
                         "LAME-COPYING.txt",       "MP3-COMPONENT.txt", "APPLICATION-TERMS.txt"};
  // Collects the documents in the order of names. The digest below covers them joined, so
  // reordering the list would give a different value.
  std::vector<uint8_t> all;
  std::vector<ino_t> inodes;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    auto bytes = probe::read_bytes(folder / name);
    EXPECT_EQ(bytes, probe::read_bytes(fs::path(VZ_SOURCE_DIR) / "components/mp3/licenses" / name));
    all.insert(all.end(), bytes.begin(), bytes.end());
    struct stat st {};
    ASSERT_EQ(stat((folder / name).c_str(), &st), 0);
    inodes.push_back(st.st_ino);
  }
  EXPECT_EQ(vz::sha256_hex(all), folder.filename().string()) << "the folder is named by the documents' digest";
  // Counts the directory entries, so a seventh file would fail even though the six expected ones
  // match.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 6);
  // Unlike a load, opening the licences creates the custom folder.
  EXPECT_TRUE(fs::is_directory(root_ / "custom"));
  EXPECT_TRUE(temporaries(root_).empty());
  // The opener runs on its own; a loaded machine may start it late.
  for (int i = 0; i < 3000 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The script prints its argument without a newline, so the marker must hold exactly the bytes of
  // the folder path.
  const std::string folder_text = folder.string();
  EXPECT_EQ(probe::read_bytes(marker), std::vector<uint8_t>(folder_text.begin(), folder_text.end()));

  // A second run only verifies.
  ASSERT_EQ(error_of(vz::open_component_licenses_folder()), std::nullopt);
  for (std::size_t i = 0; i < 6; ++i) {
    struct stat st {};
    ASSERT_EQ(stat((folder / names[i]).c_str(), &st), 0);
    // An unchanged inode means the document was not replaced by a new file.
    EXPECT_EQ(st.st_ino, inodes[i]);
  }

  // The documents are in order here, so the error comes from the opener that doesn't exist.
  setenv("VZ_FOLDER_OPEN_COMMAND", (dir_ / "no-such-program").c_str(), 1);
  EXPECT_EQ(error_of(vz::open_component_licenses_folder()), "Не удалось открыть папку лицензий: " + folder.string());
  // TearDown leaves this variable alone, and later tests in the same process would inherit it.
  unsetenv("VZ_FOLDER_OPEN_COMMAND");
}

TEST_F(Mp3Files, LicenceFolderFailures) {
  setenv("LOCALAPPDATA", "relative", 1);
  EXPECT_EQ(error_of(vz::open_component_licenses_folder()), kLocalFolderText);
  setenv("LOCALAPPDATA", dir_.c_str(), 1);
  fs::create_directories(root_);
  // A file occupies the name of the custom folder, so the folder can't be created.
  probe::write_bytes(root_ / "custom", {1});
  auto err = error_of(vz::open_component_licenses_folder());
  ASSERT_TRUE(err);
  EXPECT_EQ(err->rfind("Не удалось создать папку замены компонента: ", 0), 0u) << *err;
  // A licence document changed on disk is reported and left alone.
  const fs::path notices = root_ / "licenses" / vz::mp3_licenses_digest() / "THIRD_PARTY_NOTICES.md";
  // The file at custom is still in the way, yet the next call reports this document, so the
  // documents are checked before the custom folder is made.
  probe::write_bytes(notices, {'x'});
  err = error_of(vz::open_component_licenses_folder());
  ASSERT_TRUE(err);
  EXPECT_EQ(err->rfind("Повреждён штатный компонент " + notices.string(), 0), 0u) << *err;
  EXPECT_EQ(probe::read_bytes(notices), std::vector<uint8_t>{'x'});
}

}  // namespace
