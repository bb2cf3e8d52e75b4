// Tests of SimpleString (charseq/simpstr.h).
#include "simpstr.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// ---- Shape of the types -----------------------------------------------------

static_assert(std::is_standard_layout<SimpleString>::value, "two plain fields");
static_assert(!std::is_polymorphic<SimpleString>::value, "no virtual functions");
static_assert(std::is_same<decltype(SimpleString::buffer), char*>::value, "buffer is char*");
static_assert(std::is_same<decltype(SimpleString::length), uint32_t>::value, "length is uint32_t");
static_assert(offsetof(SimpleString, buffer) == 0, "buffer comes first");
static_assert(offsetof(SimpleString, length) > offsetof(SimpleString, buffer), "then length");

static_assert(std::is_empty<BaseException>::value, "BaseException has no data");
static_assert(!std::is_polymorphic<BaseException>::value, "BaseException has no virtuals");
static_assert(std::is_base_of<BaseException, Bad_alloc>::value, "Bad_alloc is a BaseException");
static_assert(std::is_convertible<Bad_alloc*, BaseException*>::value, "public base");
static_assert(std::is_empty<Bad_alloc>::value, "Bad_alloc has no data");
static_assert(!std::is_polymorphic<Bad_alloc>::value, "Bad_alloc has no virtuals");
static_assert(std::is_trivially_destructible<Bad_alloc>::value, "trivially destructible");
static_assert(std::is_constructible<Bad_alloc, const char*>::value, "built from a message");

// The member operators return void, so they cannot be chained.
static_assert(std::is_void<decltype(std::declval<SimpleString&>() += 'a')>::value, "");
static_assert(std::is_void<decltype(std::declval<SimpleString&>() += "a")>::value, "");
static_assert(std::is_void<decltype(std::declval<SimpleString&>() +=
                                    std::declval<const SimpleString&>())>::value, "");
static_assert(std::is_void<decltype(std::declval<SimpleString&>() = 'a')>::value, "");
static_assert(std::is_void<decltype(std::declval<SimpleString&>() = "a")>::value, "");
static_assert(std::is_void<decltype(std::declval<SimpleString&>() =
                                    std::declval<const SimpleString&>())>::value, "");

// The concatenations return a new SimpleString by value.
static_assert(std::is_same<decltype(std::declval<const SimpleString&>() + 'a'), SimpleString>::value, "");
static_assert(std::is_same<decltype('a' + std::declval<const SimpleString&>()), SimpleString>::value, "");
static_assert(std::is_same<decltype(std::declval<const SimpleString&>() + "a"), SimpleString>::value, "");
static_assert(std::is_same<decltype("a" + std::declval<const SimpleString&>()), SimpleString>::value, "");
static_assert(std::is_same<decltype(std::declval<const SimpleString&>() +
                                    std::declval<const SimpleString&>()), SimpleString>::value, "");

// ---- Helpers ----------------------------------------------------------------

// The whole text of `s`, embedded zero bytes included.
std::string text_of(const SimpleString& s) { return std::string(s.buffer, s.length); }

// `s` holds exactly `expected`: its length, its characters and the zero byte
// right after them. (AddressSanitizer reports any array shorter than that.)
::testing::AssertionResult Holds(const SimpleString& s, const std::string& expected) {
  if (s.buffer == nullptr) return ::testing::AssertionFailure() << "buffer is null";
  if (s.length != expected.size())
    return ::testing::AssertionFailure()
           << "length " << s.length << ", expected " << expected.size();
  if (text_of(s) != expected)
    return ::testing::AssertionFailure() << "text \"" << text_of(s) << "\", expected \""
                                         << expected << "\"";
  if (s.buffer[s.length] != '\0')
    return ::testing::AssertionFailure() << "no zero byte after the text";
  if (s.size() != s.length || s.c_str() != s.buffer)
    return ::testing::AssertionFailure() << "accessors disagree with the fields";
  return ::testing::AssertionSuccess();
}

// ---- Construction -----------------------------------------------------------

TEST(SimpleStringConstruct, DefaultIsEmpty) {
  SimpleString s;
  EXPECT_TRUE(Holds(s, ""));
  EXPECT_EQ(s.buffer[0], '\0');
}

TEST(SimpleStringConstruct, EmptyArrayIsEmpty) {
  SimpleString s("");
  EXPECT_TRUE(Holds(s, ""));
  EXPECT_EQ(s.buffer[0], '\0');
}

TEST(SimpleStringConstruct, FromCharArray) {
  for (const char* p : {"", "a", "ab", "hello world", "tab\there"}) {
    SCOPED_TRACE(p);
    SimpleString s(p);
    EXPECT_TRUE(Holds(s, p));
    EXPECT_NE(s.buffer, p);
  }
}

TEST(SimpleStringConstruct, FromCharArrayStopsAtFirstZeroByte) {
  const char p[] = {'a', 'b', '\0', 'c', '\0'};
  EXPECT_TRUE(Holds(SimpleString(p), "ab"));
}

TEST(SimpleStringConstruct, CountAndCharacter) {
  struct Case { uint32_t n; char c; std::string expected; };
  const std::vector<Case> cases = {
      {3, 'x', "xxx"},
      {0, 'x', ""},
      {1, 'q', "q"},
      {10, '-', "----------"},
      {4, '\0', std::string(4, '\0')},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.n << " x '" << k.c << "'");
    SimpleString s(k.n, k.c);
    EXPECT_TRUE(Holds(s, k.expected));
  }
}

TEST(SimpleStringConstruct, CopyHasItsOwnArray) {
  for (const char* p : {"", "a", "copy me"}) {
    SCOPED_TRACE(p);
    SimpleString original(p);
    SimpleString copy(original);
    EXPECT_TRUE(Holds(copy, p));
    EXPECT_NE(copy.buffer, original.buffer);
  }
}

TEST(SimpleStringConstruct, CopyKeepsEmbeddedZeroBytes) {
  SimpleString original(3, '\0');
  SimpleString copy(original);
  EXPECT_TRUE(Holds(copy, std::string(3, '\0')));
}

TEST(SimpleStringConstruct, ModifyingCopyLeavesOriginal) {
  SimpleString original("abc");

  SimpleString appended(original);
  appended += "def";
  EXPECT_TRUE(Holds(appended, "abcdef"));

  SimpleString assigned(original);
  assigned = 'z';
  EXPECT_TRUE(Holds(assigned, "z"));

  SimpleString written(original);
  written.buffer[0] = 'X';
  EXPECT_TRUE(Holds(written, "Xbc"));

  EXPECT_TRUE(Holds(original, "abc"));
}

TEST(SimpleStringConstruct, ModifyingOriginalLeavesCopy) {
  SimpleString original("abc");
  SimpleString copy(original);
  original += 'd';
  original.buffer[0] = 'X';
  EXPECT_TRUE(Holds(original, "Xbcd"));
  EXPECT_TRUE(Holds(copy, "abc"));
}

// ---- Concatenation ----------------------------------------------------------

struct TextPair { const char* left; const char* right; };
const std::vector<TextPair> kTextPairs = {
    {"", ""}, {"", "b"}, {"a", ""}, {"a", "b"}, {"abc", "de"}, {"", "xyz"}, {"hello ", "world"},
};

TEST(SimpleStringConcat, StringPlusString) {
  for (const TextPair& k : kTextPairs) {
    SCOPED_TRACE(::testing::Message() << '"' << k.left << "\" + \"" << k.right << '"');
    const SimpleString a(k.left), b(k.right);
    const char* const a_buffer = a.buffer;
    const char* const b_buffer = b.buffer;
    SimpleString r = a + b;
    EXPECT_TRUE(Holds(r, std::string(k.left) + k.right));
    EXPECT_NE(r.buffer, a.buffer);
    EXPECT_NE(r.buffer, b.buffer);
    EXPECT_TRUE(Holds(a, k.left));
    EXPECT_TRUE(Holds(b, k.right));
    EXPECT_EQ(a.buffer, a_buffer);
    EXPECT_EQ(b.buffer, b_buffer);
  }
}

TEST(SimpleStringConcat, StringPlusCharArray) {
  for (const TextPair& k : kTextPairs) {
    SCOPED_TRACE(::testing::Message() << '"' << k.left << "\" + \"" << k.right << '"');
    const SimpleString a(k.left);
    const char* const a_buffer = a.buffer;
    SimpleString r = a + k.right;
    EXPECT_TRUE(Holds(r, std::string(k.left) + k.right));
    EXPECT_NE(r.buffer, a.buffer);
    EXPECT_TRUE(Holds(a, k.left));
    EXPECT_EQ(a.buffer, a_buffer);
  }
}

TEST(SimpleStringConcat, CharArrayPlusString) {
  for (const TextPair& k : kTextPairs) {
    SCOPED_TRACE(::testing::Message() << '"' << k.left << "\" + \"" << k.right << '"');
    const SimpleString b(k.right);
    const char* const b_buffer = b.buffer;
    SimpleString r = k.left + b;
    EXPECT_TRUE(Holds(r, std::string(k.left) + k.right));
    EXPECT_NE(r.buffer, b.buffer);
    EXPECT_TRUE(Holds(b, k.right));
    EXPECT_EQ(b.buffer, b_buffer);
  }
}

TEST(SimpleStringConcat, EmptyCharArrayPlusStringIsACopy) {
  for (const char* p : {"", "s", "some text"}) {
    SCOPED_TRACE(p);
    const SimpleString s(p);
    SimpleString r = "" + s;
    EXPECT_TRUE(Holds(r, p));
    EXPECT_NE(r.buffer, s.buffer);
    r += '!';
    EXPECT_TRUE(Holds(s, p));
  }
}

struct TextChar { const char* text; char c; };
const std::vector<TextChar> kTextChars = {{"", 'c'}, {"a", 'b'}, {"abc", 'd'}, {"", ' '}};

TEST(SimpleStringConcat, StringPlusChar) {
  for (const TextChar& k : kTextChars) {
    SCOPED_TRACE(::testing::Message() << '"' << k.text << "\" + '" << k.c << "'");
    const SimpleString a(k.text);
    SimpleString r = a + k.c;
    EXPECT_TRUE(Holds(r, std::string(k.text) + k.c));
    EXPECT_TRUE(Holds(a, k.text));
  }
}

TEST(SimpleStringConcat, CharPlusString) {
  for (const TextChar& k : kTextChars) {
    SCOPED_TRACE(::testing::Message() << "'" << k.c << "' + \"" << k.text << '"');
    const SimpleString b(k.text);
    SimpleString r = k.c + b;
    EXPECT_TRUE(Holds(r, std::string(1, k.c) + k.text));
    EXPECT_TRUE(Holds(b, k.text));
  }
}

TEST(SimpleStringConcat, ZeroCharCountsOne) {
  const SimpleString a("ab");
  EXPECT_TRUE(Holds(a + '\0', std::string("ab") + '\0'));
  EXPECT_TRUE(Holds('\0' + a, std::string(1, '\0') + "ab"));
}

TEST(SimpleStringConcat, StringOperandsCountTheirLength) {
  // A SimpleString's length is its `length`, zero bytes inside included.
  const SimpleString zeros(2, '\0');
  const SimpleString a("a");
  EXPECT_TRUE(Holds(zeros + a, std::string(2, '\0') + "a"));
  EXPECT_TRUE(Holds(a + zeros, "a" + std::string(2, '\0')));
  EXPECT_TRUE(Holds(zeros + "b", std::string(2, '\0') + "b"));
  EXPECT_TRUE(Holds("b" + zeros, "b" + std::string(2, '\0')));
}

TEST(SimpleStringConcat, StringPlusItself) {
  const SimpleString a("ab");
  EXPECT_TRUE(Holds(a + a, "abab"));
  EXPECT_TRUE(Holds(a + a.c_str(), "abab"));
  EXPECT_TRUE(Holds(a.c_str() + a, "abab"));
  EXPECT_TRUE(Holds(a, "ab"));
}

// ---- Append -----------------------------------------------------------------

TEST(SimpleStringAppend, Char) {
  for (const TextChar& k : kTextChars) {
    SCOPED_TRACE(::testing::Message() << '"' << k.text << "\" += '" << k.c << "'");
    SimpleString s(k.text);
    s += k.c;
    EXPECT_TRUE(Holds(s, std::string(k.text) + k.c));
  }
}

TEST(SimpleStringAppend, CharArray) {
  for (const TextPair& k : kTextPairs) {
    SCOPED_TRACE(::testing::Message() << '"' << k.left << "\" += \"" << k.right << '"');
    SimpleString s(k.left);
    s += k.right;
    EXPECT_TRUE(Holds(s, std::string(k.left) + k.right));
  }
}

TEST(SimpleStringAppend, String) {
  for (const TextPair& k : kTextPairs) {
    SCOPED_TRACE(::testing::Message() << '"' << k.left << "\" += \"" << k.right << '"');
    SimpleString s(k.left);
    const SimpleString t(k.right);
    s += t;
    EXPECT_TRUE(Holds(s, std::string(k.left) + k.right));
    EXPECT_TRUE(Holds(t, k.right));
  }
}

TEST(SimpleStringAppend, Repeated) {
  SimpleString s;
  std::string expected;
  for (int i = 0; i < 50; ++i) {
    const char c = static_cast<char>('a' + i % 26);
    s += c;
    expected += c;
    ASSERT_TRUE(Holds(s, expected));
  }
  s += "--";
  s += SimpleString("++");
  EXPECT_TRUE(Holds(s, expected + "--++"));
}

TEST(SimpleStringAppend, ItselfDoubles) {
  for (const char* p : {"", "a", "ab", "abc"}) {
    SCOPED_TRACE(p);
    SimpleString s(p);
    const SimpleString& same = s;
    s += same;
    EXPECT_TRUE(Holds(s, std::string(p) + p));
  }
}

TEST(SimpleStringAppend, OwnBuffer) {
  SimpleString s("ab");
  s += s.c_str();
  EXPECT_TRUE(Holds(s, "abab"));

  SimpleString t("abc");
  t += t.buffer + 1;  // a suffix of its own array
  EXPECT_TRUE(Holds(t, "abcbc"));
}

// ---- Assignment -------------------------------------------------------------

TEST(SimpleStringAssign, CharHasLengthOne) {
  for (const char* p : {"", "a", "ab", "a much longer text"}) {
    SCOPED_TRACE(p);
    SimpleString s(p);
    s = 'q';
    EXPECT_TRUE(Holds(s, "q"));
  }
  SimpleString z("abc");
  z = '\0';
  EXPECT_TRUE(Holds(z, std::string(1, '\0')));
}

TEST(SimpleStringAssign, CharArray) {
  for (const TextPair& k : kTextPairs) {
    SCOPED_TRACE(::testing::Message() << '"' << k.left << "\" = \"" << k.right << '"');
    SimpleString s(k.left);
    s = k.right;
    EXPECT_TRUE(Holds(s, k.right));
    EXPECT_NE(s.buffer, k.right);
  }
}

TEST(SimpleStringAssign, String) {
  for (const TextPair& k : kTextPairs) {
    SCOPED_TRACE(::testing::Message() << '"' << k.left << "\" = \"" << k.right << '"');
    SimpleString s(k.left);
    SimpleString t(k.right);
    s = t;
    EXPECT_TRUE(Holds(s, k.right));
    EXPECT_NE(s.buffer, t.buffer);
    s += 'x';  // the two stay independent
    EXPECT_TRUE(Holds(t, k.right));
  }
}

TEST(SimpleStringAssign, ItselfIsUnchanged) {
  for (const char* p : {"", "ab"}) {
    SCOPED_TRACE(p);
    SimpleString s(p);
    const SimpleString& same = s;
    s = same;
    EXPECT_TRUE(Holds(s, p));
  }
}

TEST(SimpleStringAssign, OwnBuffer) {
  SimpleString s("ab");
  s = s.c_str();
  EXPECT_TRUE(Holds(s, "ab"));

  SimpleString t("abc");
  t = t.buffer + 1;  // a suffix of its own array
  EXPECT_TRUE(Holds(t, "bc"));
}

// ---- Every change allocates a fresh array -----------------------------------

// The new array is allocated while the old one is still held, so each change
// must leave `buffer` pointing somewhere else.
TEST(SimpleStringArrays, EveryChangeReplacesTheArray) {
  SimpleString s("abc");
  const SimpleString other("xy");
  const std::vector<std::pair<const char*, void (*)(SimpleString&, const SimpleString&)>> changes = {
      {"+= char", [](SimpleString& t, const SimpleString&) { t += 'd'; }},
      {"+= char array", [](SimpleString& t, const SimpleString&) { t += "ef"; }},
      {"+= empty array", [](SimpleString& t, const SimpleString&) { t += ""; }},
      {"+= string", [](SimpleString& t, const SimpleString& o) { t += o; }},
      {"= char", [](SimpleString& t, const SimpleString&) { t = 'g'; }},
      {"= char array", [](SimpleString& t, const SimpleString&) { t = "hij"; }},
      {"= string", [](SimpleString& t, const SimpleString& o) { t = o; }},
      {"= itself", [](SimpleString& t, const SimpleString&) { const SimpleString& u = t; t = u; }},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.first);
    const char* const before = s.buffer;
    change.second(s, other);
    EXPECT_NE(s.buffer, before);
    EXPECT_EQ(s.buffer[s.length], '\0');
  }
  EXPECT_TRUE(Holds(s, "xy"));
}

// ---- The exception ----------------------------------------------------------

TEST(SimpleStringException, BadAllocIsCaughtAsBaseException) {
  bool caught = false;
  try {
    throw Bad_alloc(nullptr);
  } catch (const BaseException&) {
    caught = true;
  }
  EXPECT_TRUE(caught);
}

}  // namespace
