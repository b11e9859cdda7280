/*
 * Checks that every code has a text in every language, that missing languages and codes fall back
 * as promised, that block placeholders are filled or cut, and that notices carry the expected
 * kind. The tests share no state beyond one list of codes, and they call the lane's text functions
 * directly, without a service. Most expectations are whole sentences, so rewording the table means
 * changing them here too.
 */
#include "apps/lane/internal/lane/notice.h"

#include <gtest/gtest.h>

#include <set>

namespace lane {
namespace {

// The codes of the table, in its row order.
const char* const kAllCodes[] = {
    "age_restricted",
    "alcohol_time_window",
    "time_window",
    "store_not_permitted",
    "marking_required",
    "marking_mismatch",
    "marking_duplicate",
    "price_above_mrp",
    "qty_limit",
    "basket_item_limit",
    "unknown_item",
    "barcode_unreadable",
    "barcode_damaged",
    "marking_unreadable",
    "payment_in_progress",
    "payment_declined",
    "terminal_unavailable",
    "fiscal_failed",
    "payment_needs_attendant",
    "resolve_blocks_first",
    "no_shift",
    "shift_closed",
    "thank_you",
    "cancelled",
    "go_to_staffed_lane",
    "attendant_called",
    "age_approved",
    "age_refused",
    "item_removed",
    "unknown_plu",
    "lane_closed",
    "weight_needs_staff",
    "weight_implausible",
    "no_connection",
};

// Message returns an unknown code unchanged, so a text that differs from its code proves that a
// row was found.
TEST(Notice, EveryCodeHasItsOwnTextInEachLanguage) {
  for (const char* language : {"kk", "ru", "en"}) {
    // The set drops repeated texts, so its size counts the distinct ones. With the 34 codes listed
    // above, "kk" and "ru" must give 34 and "en" 33. A sentence pasted into a second row makes the
    // count fall short.
    std::set<std::string> texts;
    for (const char* code : kAllCodes) {
      std::string text = Message(language, code);
      EXPECT_NE(text, code) << language << " " << code;
      texts.insert(text);
    }
    // English repeats one sentence for the two sale-window blocks; nothing else is shared.
    EXPECT_EQ(texts.size(), std::size(kAllCodes) - (std::string(language) == "en" ? 1 : 0)) << language;
  }
}

// Language and code fall back separately: "de" with "thank_you" gives the Russian sentence, while
// "de" with "no_such_code" passes through Russian too and ends as the code itself.
TEST(Notice, MessagesAndFallBacks) {
  struct Case {
    const char* language;
    const char* code;
    const char* want;
  } cases[] = {
      {"en", "thank_you", "Thank you for your purchase!"},
      {"ru", "thank_you", "Спасибо за покупку!"},
      {"kk", "thank_you", "Рахмет! Сатып алғаныңызға рахмет."},
      {"de", "thank_you", "Спасибо за покупку!"},  // a language the table lacks: Russian
      {"", "no_connection", "Касса временно не работает: нет связи. Пройдите на обычную кассу."},
      {"en", "lane_closed", "This lane is closed right now. Please use a staffed lane."},
      {"kk", "shift_closed", "Ауысым жабылды. Кәдімгі кассаға өтіңіз."},
      {"en", "terminal_unavailable", "Terminal unavailable. Please call an attendant."},
      {"ru", "no_such_code", "no_such_code"},  // an unknown code stays as it is
      {"en", "no_such_code", "no_such_code"},
      {"de", "no_such_code", "no_such_code"},
      {"EN", "cancelled", "Операция отменена."},  // language codes are exact
  };
  for (const Case& c : cases) EXPECT_EQ(Message(c.language, c.code), c.want) << c.language << " " << c.code;
}

// Fields left out of a block keep their defaults, which is how the cases without an age, a time or
// counts arise. A zero age or an empty time leaves its placeholder to be cut, whereas the basket
// limit prints its zeros.
TEST(Notice, BlockTextsFillTheirPlaceholders) {
  struct Case {
    const char* language;
    policy::Block block;
    const char* want;
  } cases[] = {
      {"ru", {.code = "age_restricted", .min_age = 18}, "Товар 18+. Сотрудник проверит документ."},
      {"en", {.code = "age_restricted", .min_age = 21}, "This item is 21+. An attendant will check your ID."},
      // No age: the placeholder is cut and the two sides joined without a space.
      {"ru", {.code = "age_restricted"}, "Товар+. Сотрудник проверит документ."},
      {"kk", {.code = "age_restricted"}, "+ жас. Кассир жеке куәлігіңізді тексереді."},
      {"ru", {.code = "time_window", .until = "10:00"}, "Сейчас этот товар продать нельзя. Продажа с 10:00."},
      {"ru", {.code = "time_window"}, "Сейчас этот товар продать нельзя. Продажа с."},
      {"kk",
       {.code = "alcohol_time_window", .until = "08:00"},
       "Бұл тауар қазір сатылмайды: заң бойынша уақыт шектеуі. Сату 08:00-ден бастап."},
      {"en",
       {.code = "basket_item_limit", .count = 14, .limit = 10},
       "There are 14 items in the basket and this till takes 10. Put some back, or use a staffed till — bags do not "
       "count."},
      {"en",
       {.code = "basket_item_limit"},
       "There are 0 items in the basket and this till takes 0. Put some back, or use a staffed till — bags do not "
       "count."},
      // A value given to a code that does not use it is ignored.
      {"en", {.code = "marking_required", .min_age = 18}, "Please scan the Data Matrix code on the package."},
      {"ru", {.code = "not_a_block"}, "not_a_block"},
      {"ru", {.code = ""}, ""},
  };
  // The failure message names only the block's code, so cases that share a code are told apart by
  // the texts printed with it.
  for (const Case& c : cases) EXPECT_EQ(BlockMessage(c.language, c.block), c.want) << c.block.code;
}

TEST(Notice, EachNoticeCarriesTheKindOfItsRow) {
  struct Case {
    Notice notice;
    const char* kind;
  } cases[] = {
      {kUnknownItem, "error"},         {kPaymentInProgress, "warn"},
      {kThankYou, "success"},          {kCancelled, "info"},
      {kLaneClosed, "warn"},           {kShiftClosed, "warn"},
      {kTerminalUnavailable, "error"}, {kNoConnection, "error"},
      {kAgeApproved, "success"},
  };
  // Comparing the text with the code ties each constant to the table: a misspelt code would come
  // back from Message unchanged and fail here.
  for (const Case& c : cases) {
    EXPECT_EQ(String(c.notice.kind), c.kind) << c.notice.code;
    EXPECT_NE(Message("en", c.notice.code), c.notice.code);
  }
}

}  // namespace
}  // namespace lane
