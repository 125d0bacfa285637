// Tests of the journal's bytes: a journal written by the encoders reads back
// as written; every kind of damage (each mark, number, length and place, the
// room, the name length, a torn record, one bit off anywhere) is refused and
// never believed.
#include "engine/journal_format.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/crc32c.h"
#include "gtest/gtest.h"

namespace {

// A journal of a file of 10,000 bytes with a kept start of 100 and room for
// 600 bytes, its record 3 in slot 1 with 200 saved bytes, record 2 in slot 0.
struct Image {
  JournalHead head;
  JournalRecord record;
  std::vector<uint8_t> bytes;
};

void put_record(Image* image, const JournalRecord& record) {
  const uint32_t at = journal_record_place(image->head.room, record.number);
  uint8_t* saved = image->bytes.data() + at - record.saved;
  for (uint32_t i = 0; i < record.saved; ++i)
    saved[i] = static_cast<uint8_t>(i * 7 + record.number);
  journal_encode_record(record, crc32c_extend(0, saved, record.saved), image->bytes.data() + at);
}

Image make_image() {
  Image image{};
  JournalHead& head = image.head;
  head.device = 0x0801;
  head.inode = 123456;
  head.birth_seconds = 1767000000;
  head.birth_nanos = 5;
  head.prefix = 100;
  head.original_size = 10000;
  head.stamp = FileStamp{0x5a21, 0x6000, 1767000001, 7};
  head.flags = 0x0003;
  head.attributes = 0x21;
  head.convert = 1;
  head.blank_limit = 1;
  head.room = 600;
  head.name_length = 12;
  std::memcpy(head.name, "C:\\MEMO.TXT", 12);
  image.bytes.assign(journal_size(head.room), 0);
  journal_encode_head(head, image.bytes.data());
  put_record(&image, JournalRecord{2, RecordKind::CHUNK, 0, 100, 100, 150, 500, 0, 0x1234});
  image.record = JournalRecord{3, RecordKind::CHUNK, 1, 590, 600, 200, 400, 0xABCD, 0x5678};
  put_record(&image, image.record);
  return image;
}

bool same_record(const JournalRecord& a, const JournalRecord& b) {
  return a.number == b.number && a.kind == b.kind && a.empty_run == b.empty_run &&
         a.output == b.output && a.input == b.input && a.saved == b.saved && a.span == b.span &&
         a.written_crc == b.written_crc && a.input_crc == b.input_crc;
}

// What a reader makes of bytes: "none", "damaged", "no record" or the number
// of the record it believes.
std::string verdict(const std::vector<uint8_t>& bytes) {
  JournalHead head{};
  JournalRecord record{};
  bool has_record = false;
  const HeadState state = journal_read_image(bytes.data(), static_cast<uint32_t>(bytes.size()),
                                             &head, &record, &has_record);
  if (state == HeadState::NONE) return "none";
  if (state == HeadState::DAMAGED) return "damaged";
  return has_record ? "record " + std::to_string(record.number) : "no record";
}

// The header's own checksum made to hold again after a field was changed,
// so that only the field's check can refuse it.
void reseal_head(std::vector<uint8_t>* bytes) {
  const uint32_t crc = crc32c_extend(0, bytes->data(), JOURNAL_HEADER_SPACE - 4);
  std::memcpy(bytes->data() + JOURNAL_HEADER_SPACE - 4, &crc, 4);
}

// The same for the record of slot 1 (record 3) and its saved bytes.
void reseal_record(std::vector<uint8_t>* bytes, uint32_t saved) {
  const uint32_t at = journal_slot_place(600, 1) + 600;
  const uint32_t saved_crc = crc32c_extend(0, bytes->data() + at - saved, saved);
  const uint32_t crc = journal_record_checksum(saved_crc, bytes->data() + at);
  std::memcpy(bytes->data() + at + 44, &crc, 4);
}

TEST(JournalFormat, WrittenJournalReadsBackAsWritten) {
  Image image = make_image();
  JournalHead head{};
  JournalRecord record{};
  bool has_record = false;
  ASSERT_EQ(journal_read_image(image.bytes.data(), static_cast<uint32_t>(image.bytes.size()), &head,
                               &record, &has_record),
            HeadState::WHOLE);
  ASSERT_TRUE(has_record);
  EXPECT_TRUE(same_record(record, image.record));
  EXPECT_EQ(head.device, image.head.device);
  EXPECT_EQ(head.inode, image.head.inode);
  EXPECT_EQ(head.birth_seconds, image.head.birth_seconds);
  EXPECT_EQ(head.birth_nanos, image.head.birth_nanos);
  EXPECT_EQ(head.stamp.nanoseconds, 7);
  EXPECT_EQ(head.room, 600u);
  EXPECT_STREQ(head.name, "C:\\MEMO.TXT");
  // The later record wins whichever slot it is in; a cut record too.
  put_record(&image, JournalRecord{4, RecordKind::CUT, 0, 9000, 9000, 0, 0, 0x77, 0});
  EXPECT_EQ(verdict(image.bytes), "record 4");
}

TEST(JournalFormat, DamagedJournalsAreNeverBelieved) {
  const uint32_t slot1 = journal_slot_place(600, 1) + 600;  // record 3
  const uint32_t slot0 = journal_slot_place(600, 0) + 600;  // record 2
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>*)> damage;
    const char* verdict;
  } cases[] = {
      {"nothing written", [](std::vector<uint8_t>* b) { b->assign(b->size(), 0); }, "none"},
      {"no bytes", [](std::vector<uint8_t>* b) { b->clear(); }, "none"},
      {"header mark", [](std::vector<uint8_t>* b) { (*b)[3] ^= 1; }, "damaged"},
      {"another version's mark", [](std::vector<uint8_t>* b) { (*b)[7] = '2'; }, "damaged"},
      {"header cut short", [](std::vector<uint8_t>* b) { b->resize(200); }, "damaged"},
      {"room beyond the most",
       [](std::vector<uint8_t>* b) {
         (*b)[76 + 3] = 0x7F;
         reseal_head(b);
       },
       "damaged"},
      {"room beyond the text",
       [](std::vector<uint8_t>* b) {
         (*b)[76] = 0xFF;
         (*b)[77] = 0xFF;
         reseal_head(b);
       },
       "damaged"},
      {"name length beyond its room",
       [](std::vector<uint8_t>* b) {
         (*b)[80] = 200;
         reseal_head(b);
       },
       "damaged"},
      {"kept start beyond the size",
       [](std::vector<uint8_t>* b) {
         (*b)[36 + 2] = 0x01;
         reseal_head(b);
       },
       "damaged"},
      {"unknown flag",
       [](std::vector<uint8_t>* b) {
         (*b)[44] |= 0x80;
         reseal_head(b);
       },
       "damaged"},
      // The encoding the text was cleaned in: those the cleaning knows (here
      // UTF-8) are believed, any other never.
      {"encoding UTF-8",
       [](std::vector<uint8_t>* b) {
         (*b)[72] = 2;
         reseal_head(b);
       },
       "record 3"},
      {"unknown encoding",
       [](std::vector<uint8_t>* b) {
         (*b)[72] = 3;
         reseal_head(b);
       },
       "damaged"},
      {"record mark", [=](std::vector<uint8_t>* b) { (*b)[slot1 + 1] ^= 1; }, "record 2"},
      {"record numbers differ",
       [=](std::vector<uint8_t>* b) {
         (*b)[slot1 + 48] = 5;
         reseal_record(b, 200);
       },
       "record 2"},
      {"record in the wrong slot",
       [=](std::vector<uint8_t>* b) {
         (*b)[slot1 + 8] = 4;
         (*b)[slot1 + 48] = 4;
         reseal_record(b, 200);
       },
       "record 2"},
      {"unknown kind",
       [=](std::vector<uint8_t>* b) {
         (*b)[slot1 + 16] = 3;
         reseal_record(b, 200);
       },
       "record 2"},
      {"saved bytes beyond the room",
       [=](std::vector<uint8_t>* b) {
         (*b)[slot1 + 29] = 0x10;
         reseal_record(b, 200);
       },
       "record 2"},
      {"span beyond the file",
       [=](std::vector<uint8_t>* b) {
         (*b)[slot1 + 34] = 0x10;
         reseal_record(b, 200);
       },
       "record 2"},
      {"output after input",
       [=](std::vector<uint8_t>* b) {
         (*b)[slot1 + 21] = 0x10;
         reseal_record(b, 200);
       },
       "record 2"},
      {"one bit off in a record", [=](std::vector<uint8_t>* b) { (*b)[slot1 + 37] ^= 4; },
       "record 2"},
      {"one bit off in saved bytes", [=](std::vector<uint8_t>* b) { (*b)[slot1 - 50] ^= 1; },
       "record 2"},
      {"record torn (cut off)", [=](std::vector<uint8_t>* b) { b->resize(slot1 + 30); },
       "record 2"},
      {"both records torn",
       [=](std::vector<uint8_t>* b) {
         (*b)[slot1 + 50] ^= 1;
         (*b)[slot0 + 50] ^= 1;
       },
       "no record"},
  };
  for (const Case& c : cases) {
    Image image = make_image();
    c.damage(&image.bytes);
    EXPECT_EQ(verdict(image.bytes), c.verdict) << c.what;
  }
  // One bit off anywhere in the header: never believed.
  const Image whole = make_image();
  for (uint32_t byte = 0; byte < JOURNAL_HEADER_SPACE; ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      std::vector<uint8_t> bytes = whole.bytes;
      bytes[byte] ^= static_cast<uint8_t>(1 << bit);
      ASSERT_EQ(verdict(bytes), "damaged") << "byte " << byte << " bit " << bit;
    }
  }
}

TEST(JournalFormat, DamagedHeaderStillTellsWhoseItMayBe) {
  Image image = make_image();
  image.bytes[100] ^= 1;  // in the name: the checksum fails
  const uint32_t size = static_cast<uint32_t>(image.bytes.size());
  EXPECT_TRUE(journal_head_may_name(image.bytes.data(), size, 0x0801, 123456));
  EXPECT_FALSE(journal_head_may_name(image.bytes.data(), size, 0x0801, 123457));
  EXPECT_FALSE(journal_head_may_name(image.bytes.data(), 20, 0x0801, 123456));
}

}  // namespace
