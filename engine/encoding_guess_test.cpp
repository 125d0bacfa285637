// The encoding decision: the decision table on real and generated Japanese
// text converted with the host's converter (iconv) into each encoding, and on
// byte fixtures; the same decision whatever the chunks the text comes in;
// and the readings' validity held equal to a plain reference of the rules.
#include "engine/encoding_guess.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/clean/vector_level_test_helper.h"
#include "engine/encoding_guess_test_helper.h"
#include "tests/test_support.h"

namespace {

// Lines of a Japanese manual page (mcookie(1) of a Debian package's
// translated pages): real text, with ASCII words among the Japanese.
const char REAL_TEXT[] =
    "mcookie \\- xauth のためのマジッククッキーを生成する\n"
    "は X 認可システムで使われる 128 ビットの 16 進数の乱数を生成する。\n"
    "典型的な使い方は以下の通りである:\n"
    "ここで生成される「乱数」は、実際には無作為な情報を与えて作られる\n"
    "MD5 メッセージダイジェストの出力である。\n"
    "この情報には、現在時刻・プロセス ID・親プロセスの ID・\n";

// Lines of nss(5) in the same translation whose EUC-JP bytes are valid
// Shift-JIS too.
const char REAL_TEXT_BOTH[] =
    "次のエントリーを取得するためにサーバーとのネットワーク通信が発生する。\n"
    "デフォルト設定は、 以下の設定ファイルと同じである。\n"
    "ホワイトスペースは無視される。 \\(aq#\\(aq で始まる行はコメントとして扱われる。\n";

// Text of the project's corpus generator (seed 7): kanji of both levels,
// NEC special characters, half-width katakana, ideographic spaces and the
// trail bytes that look like blanks.
const char GENERATED_TEXT[] =
    "画面について　韻文に　遠足、　OS  　  　\n"
    "　 http://example.co.jp/ ﾃｽﾄ慰安壱万円マネージャーとして圧力福　\n"
    "クリックの　倉庫　行いました　…∪小説提出しました？ユメ@home〔闇〕ｼｽﾃﾑ映画\n"
    "散歩も記事納期ｯ駅前いたします。①㈱\n";

// text (UTF-8) in the host converter's encoding to; empty when it fails.
std::string convert(const std::string& text, const char* to) {
  bool whole = false;
  const std::string out = convert_text(text, "UTF-8", to, &whole);
  return whole ? out : "";
}

// The decision on bytes fed in pieces of at most step bytes (0: at once).
EncodingDecision decide(const std::string& bytes, size_t step = 0, uint8_t* valid = nullptr) {
  EncodingGuess guess;
  encoding_guess_start(&guess);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
  if (step == 0) step = bytes.size() + 1;
  for (size_t at = 0; at < bytes.size(); at += step) {
    const size_t n = bytes.size() - at < step ? bytes.size() - at : step;
    encoding_guess_bytes(&guess, p + at, static_cast<uint32_t>(n));
  }
  if (valid) *valid = encoding_guess_valid(guess);
  return encoding_guess_end(guess);
}

const char* name(EncodingDecision d) {
  switch (d) {
    case EncodingDecision::ASCII:
      return "ASCII";
    case EncodingDecision::SHIFT_JIS:
      return "Shift-JIS";
    case EncodingDecision::EUC_JP:
      return "EUC-JP";
    case EncodingDecision::UTF_8:
      return "UTF-8";
    case EncodingDecision::BINARY:
      return "binary";
    case EncodingDecision::UNDECIDED:
      return "undecided";
  }
  return "?";
}

struct ConvertedCase {
  const char* comment;
  const char* text;    // UTF-8
  const char* to;      // the converter's name of the encoding
  const char* prefix;  // bytes before the converted text (a byte-order mark)
  uint8_t valid;       // the readings valid for it
  EncodingDecision expected;
};

// The parameter: the vector level of the decision's whole-block checks, 0
// to 3. A level the processor lacks is skipped with a message; the widest
// is put back after the test.
class GuessAtLevel : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (GetParam() > processor_vector_level()) {
      GTEST_SKIP() << "vector level " << GetParam() << " needs " << vector_level_needs(GetParam())
                   << "; this processor runs up to level "
                   << static_cast<int>(processor_vector_level());
    }
    guess_vector_level = static_cast<uint8_t>(GetParam());
  }
  void TearDown() override { guess_vector_level = 255; }
};

}  // namespace

TEST(EncodingGuess, DecisionOnRealAndGeneratedText) {
  const uint8_t ALL = READ_SJIS | READ_EUC | READ_UTF8;
  const ConvertedCase cases[] = {
      {"real text, Shift-JIS: valid in Shift-JIS only", REAL_TEXT, "CP932", "", READ_SJIS,
       EncodingDecision::SHIFT_JIS},
      {"real text, EUC-JP", REAL_TEXT, "EUC-JP-MS", "", READ_EUC, EncodingDecision::EUC_JP},
      {"real text, EUC-JP, valid as Shift-JIS too: read as EUC-JP", REAL_TEXT_BOTH, "EUC-JP-MS", "",
       READ_SJIS | READ_EUC, EncodingDecision::EUC_JP},
      {"the same text in Shift-JIS", REAL_TEXT_BOTH, "CP932", "", READ_SJIS,
       EncodingDecision::SHIFT_JIS},
      {"real text, UTF-8", REAL_TEXT, "UTF-8", "", READ_UTF8, EncodingDecision::UTF_8},
      {"real text, UTF-8 with a byte-order mark", REAL_TEXT, "UTF-8", "\xEF\xBB\xBF", READ_UTF8,
       EncodingDecision::UTF_8},
      {"generated text, Shift-JIS (NEC rows, half-width katakana)", GENERATED_TEXT, "CP932", "",
       READ_SJIS, EncodingDecision::SHIFT_JIS},
      {"generated text, EUC-JP: SS2 half-width katakana, NEC rows", GENERATED_TEXT, "EUC-JP-MS", "",
       READ_EUC, EncodingDecision::EUC_JP},
      {"generated text, UTF-8", GENERATED_TEXT, "UTF-8", "", READ_UTF8, EncodingDecision::UTF_8},
      {"ISO-2022-JP is 7-bit: ASCII, cleaned of its ASCII blanks only", REAL_TEXT, "ISO-2022-JP",
       "", ALL, EncodingDecision::ASCII},
      {"UTF-16 with its byte-order mark is binary", REAL_TEXT, "UTF-16LE", "\xFF\xFE", 0,
       EncodingDecision::BINARY},
      {"UTF-16 big-endian, mark FE FF", "あいう漢字", "UTF-16BE", "\xFE\xFF", 0,
       EncodingDecision::BINARY},
      {"UTF-16 without a mark: the NUL of its ASCII", REAL_TEXT, "UTF-16LE", "", 0,
       EncodingDecision::BINARY},
      {"EUC-JP with SS3 characters (JIS X 0212) among hiragana", "これは丂と丄の字です。",
       "EUC-JP-MS", "", READ_SJIS | READ_EUC, EncodingDecision::EUC_JP},
  };
  for (const ConvertedCase& c : cases) {
    const std::string body = convert(c.text, c.to);
    ASSERT_FALSE(body.empty()) << c.comment << ": the converter has no " << c.to;
    const std::string bytes = c.prefix + body;
    uint8_t valid = 0;
    const EncodingDecision got = decide(bytes, 0, &valid);
    EXPECT_STREQ(name(got), name(c.expected)) << c.comment;
    if (c.expected != EncodingDecision::BINARY) {
      EXPECT_EQ(valid, c.valid) << c.comment;
    }
  }
}

TEST(EncodingGuess, DecisionOnByteFixtures) {
  struct Case {
    const char* comment;
    std::string bytes;
    EncodingDecision expected;
  };
  const Case cases[] = {
      {"pure ASCII", "plain text  \r\n\tand more\n", EncodingDecision::ASCII},
      {"an empty text is ASCII", "", EncodingDecision::ASCII},
      {"a NUL byte", std::string("text\0more\n", 10), EncodingDecision::BINARY},
      {"invalid in all three: 0x80 and 0xFF", "a\x80\xFF\n", EncodingDecision::UNDECIDED},
      {"Latin-1 'caf\xE9 au lait': invalid in all three", "caf\xE9 au lait\n",
       EncodingDecision::UNDECIDED},
      {"UTF-8 'caf\xC3\xA9' reads as a common kanji in EUC-JP: no clear lead", "caf\xC3\xA9\n",
       EncodingDecision::UNDECIDED},
      {"Shift-JIS 'メ@' (83 81 40): only Shift-JIS", "\x83\x81@home\n",
       EncodingDecision::SHIFT_JIS},
      {"a Shift-JIS lead byte cut off at the end: Shift-JIS no more", "\x82\xA0\x82\xA2\x82",
       EncodingDecision::UNDECIDED},
      {"a UTF-8 character cut off at the end", "\xE3\x81\x82\xE3\x81", EncodingDecision::UNDECIDED},
      {"EUC-JP hiragana and an ideographic space A1 A1", "\xA4\xA2\xA4\xA4\xA1\xA1\n",
       EncodingDecision::EUC_JP},
      {"UTF-8 'あい' with the ideographic space E3 80 80", "\xE3\x81\x82\xE3\x81\x84\xE3\x80\x80\n",
       EncodingDecision::UTF_8},
      {"UTF-8 overlong form (C0 80) is no UTF-8", "\xC0\x80\xE3\x81\x82",
       EncodingDecision::UNDECIDED},
      {"a UTF-8 byte-order mark before ASCII", "\xEF\xBB\xBFtext\n", EncodingDecision::UTF_8},
      {"an accented letter between letters: 'Nicol\xC3\xA1s' in UTF-8",
       "Copyright Nicol\xC3\xA1s Lichtmaier\n", EncodingDecision::UTF_8},
      {"the same bytes in EUC-JP text: a kanji among kana", "\xA4\xCF\xC3\xA1\xA4\xC7\n",
       EncodingDecision::EUC_JP},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(name(decide(c.bytes)), name(c.expected)) << c.comment;
  }
}

// A character split across the edge of two chunks, at every place of the
// text, and a text fed a byte at a time: the decision, the valid readings
// and the scores are those of the whole text at once. The EUC-JP ideographic space A1 A1
// and the UTF-8 E3 80 80 are split too, and the 64-byte blocks the walks
// pass over begin at every distance from the split.
TEST_P(GuessAtLevel, SameDecisionWhateverTheChunks) {
  const std::string padding(70, 'x');
  for (const char* to : {"CP932", "EUC-JP-MS", "UTF-8"}) {
    const std::string text =
        convert(std::string(REAL_TEXT) + padding + "　全角　\n" + GENERATED_TEXT, to);
    ASSERT_FALSE(text.empty()) << to;
    uint8_t whole_valid = 0;
    const EncodingDecision whole = decide(text, 0, &whole_valid);
    EncodingGuess at_once;
    encoding_guess_start(&at_once);
    encoding_guess_bytes(&at_once, reinterpret_cast<const uint8_t*>(text.data()),
                         static_cast<uint32_t>(text.size()));
    for (size_t cut = 1; cut < text.size(); ++cut) {
      EncodingGuess guess;
      encoding_guess_start(&guess);
      const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data());
      encoding_guess_bytes(&guess, p, static_cast<uint32_t>(cut));
      encoding_guess_bytes(&guess, p + cut, static_cast<uint32_t>(text.size() - cut));
      ASSERT_EQ(encoding_guess_valid(guess), whole_valid) << to << " cut at " << cut;
      // The scores count while several readings are valid: a broken
      // reading's score stops anywhere, and so does the last one's.
      for (int r = 0; r < 3 && (whole_valid & (whole_valid - 1)) != 0; ++r) {
        if ((whole_valid & (1 << r)) == 0) continue;
        ASSERT_EQ(guess.score[r], at_once.score[r]) << to << " cut at " << cut << " reading " << r;
      }
      ASSERT_STREQ(name(encoding_guess_end(guess)), name(whole)) << to << " cut at " << cut;
    }
    uint8_t valid = 0;
    EXPECT_STREQ(name(decide(text, 1, &valid)), name(whole)) << to << " a byte at a time";
    EXPECT_EQ(valid, whole_valid) << to;
  }
}

// Random texts drawn from the bytes that matter to the rules (ASCII, the
// lead, trail and marker bytes of each encoding) against the reference.
TEST_P(GuessAtLevel, ValidityEqualsThePlainRules) {
  const uint8_t pool[] = {0x00, 0x0A, 0x20, 0x3F, 0x40, 0x7E, 0x7F, 0x80, 0x81, 0x8E, 0x8F,
                          0x9F, 0xA0, 0xA1, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xE3, 0xED, 0xEF,
                          0xF0, 0xF4, 0xF5, 0xFC, 0xFD, 0xFE, 0xFF, 0x82, 0xA4, 0x90};
  std::mt19937 random(27);
  for (int round = 0; round < 20000; ++round) {
    std::string s(random() % 12, '\0');
    for (char& c : s) c = static_cast<char>(pool[random() % sizeof pool]);
    uint8_t valid = 0;
    decide(s, 1 + random() % 5, &valid);
    ASSERT_EQ(valid, reference_readings(s)) << "round " << round;
  }
}

// The same on longer texts of whole characters, past the scored start of a
// text, where whole blocks of 64 bytes are checked at once: every place of
// a block, and the pairs carried from one block into the next.
TEST_P(GuessAtLevel, BlocksKeepThePlainRules) {
  std::mt19937 random(2027);
  for (int round = 0; round < 4000; ++round) {
    const std::string s = mixed_text(random, 60 + random() % 400);
    EncodingGuess guess = guess_past_scores();
    const size_t step = round % 3 == 0 ? s.size() : 1 + random() % 150;
    for (size_t at = 0; at < s.size(); at += step) {
      const size_t n = s.size() - at < step ? s.size() - at : step;
      encoding_guess_bytes(&guess, reinterpret_cast<const uint8_t*>(s.data()) + at,
                           static_cast<uint32_t>(n));
    }
    ASSERT_EQ(encoding_guess_valid(guess), reference_readings(s)) << "round " << round;
    EXPECT_EQ(guess.nul != 0, s.find('\0') != std::string::npos) << "round " << round;
  }
}

// A lead byte at the end of a block, whose next bytes lie in the next one:
// the ranges after E0, ED, F0 and F4 and the pairs of Shift-JIS and EUC-JP
// carried across, at the last three places of a block.
TEST_P(GuessAtLevel, CharacterAcrossABlockEdge) {
  for (const int lead : {0xC3, 0xE3, 0xE0, 0xED, 0xF0, 0xF4, 0x81, 0xA4, 0x8E, 0x8F}) {
    for (const int next : {0x40, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xA1, 0xBF, 0xDF, 0xFE}) {
      for (size_t at = 61; at <= 64; ++at) {
        for (const char* tail : {"", "\x80", "\x80\x80", "\xA1"}) {
          std::string s(at, 'a');
          s += static_cast<char>(lead);
          s += static_cast<char>(next);
          s += tail;
          s += std::string(70, 'a');
          EncodingGuess guess = guess_past_scores();
          encoding_guess_bytes(&guess, reinterpret_cast<const uint8_t*>(s.data()),
                               static_cast<uint32_t>(s.size()));
          EXPECT_EQ(encoding_guess_valid(guess), reference_readings(s))
              << std::hex << lead << " " << next << " " << tail << " at " << std::dec << at;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryVectorLevel, GuessAtLevel, ::testing::Range(0, 4),
                         vector_level_test_name);
