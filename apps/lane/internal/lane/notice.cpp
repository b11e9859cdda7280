/*
 * Turns notice codes into sentences in Kazakh, Russian or English. Lookup finds a text by its
 * position in parallel constant lists, Message adds the fallbacks for a missing language or code,
 * and BlockMessage builds on Message to put a policy block's values into the placeholders. Nothing
 * here changes shared state: the tables are constant and replacements are made on a local copy.
 */
#include "apps/lane/internal/lane/notice.h"

#include <array>
#include <cstddef>

#include "core/base/text.h"

namespace lane {
namespace {

// The length of all four lists. A new code needs this number raised and a row at the same position
// in each list. Too many rows fail to compile, but too few do not: the end is filled with empty
// texts, and the rows after a gap answer to the wrong code.
constexpr std::size_t kNoticeCodes = 34;

// The four parallel lists: the codes, then their Kazakh, Russian and English texts, row by row.
constexpr std::array<std::string_view, kNoticeCodes> kCodes = {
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
// The basket limit text is two adjacent literals that the compiler joins into one row; a comma
// between them would make a thirty-fifth.
constexpr std::array<std::string_view, kNoticeCodes> kKazakh = {
    "{age}+ жас. Кассир жеке куәлігіңізді тексереді.",
    "Бұл тауар қазір сатылмайды: заң бойынша уақыт шектеуі. Сату {until}-ден бастап.",
    "Бұл тауар қазір сатылмайды. Сату {until}-ден бастап.",
    "Бұл тауар осы дүкенде сатылмайды.",
    "Қаптамадағы Data Matrix кодын сканерлеңіз.",
    "Код басқа тауарға тиесілі. Қайта сканерлеңіз.",
    "Бұл код бұрын сканерленген. Басқа қаптаманы алыңыз.",
    "Баға қатесі. Кассирді шақырыңыз.",
    "Тауар саны шектеуден асып кетті. Кассаға өтіңіз.",
    "Себетте {count} тауар, ал бұл касса {max} тауарға арналған. Артығын алып тастаңыз немесе әдеттегі кассаға өтіңіз "
    "— пакеттер есептелмейді.",
    "Тауар табылмады. Кассирді шақырыңыз.",
    "Штрих-код оқылмады. Қайта сканерлеңіз.",
    "Жапсырма зақымдалған. Кассирді шақырыңыз.",
    "Data Matrix коды оқылмады. Қайта сканерлеңіз.",
    "Төлем жүруде.",
    "Төлем өтпеді. Басқа тәсілді таңдаңыз.",
    "Терминал қолжетімсіз. Кассирді шақырыңыз.",
    "Чек басып шығарылмады. Кассирді шақырыңыз.",
    "Төлем мәртебесі анықталмады. Кассирді шақырыңыз.",
    "Алдымен белгіленген тауарларды шешіңіз.",
    "Касса жабық.",
    "Ауысым жабылды. Кәдімгі кассаға өтіңіз.",
    "Рахмет! Сатып алғаныңызға рахмет.",
    "Операция тоқтатылды.",
    "Кассаға өтіңіз.",
    "Кассир шақырылды. Күте тұрыңыз.",
    "Жасыңыз расталды. Рахмет!",
    "Өкінішке орай, бұл тауар сатылмайды. Ол себеттен алынды.",
    "Тауар себеттен алынды.",
    "Мұндай код жоқ. Қайта тексеріңіз.",
    "Бұл касса қазір жабық. Кәдімгі кассаға өтіңіз.",
    "Салмақты таразының жапсырмасынан сканерлеңіз. Жапсырма оқылмаса — кассирді шақырыңыз.",
    "Жапсырма дұрыс оқылмады. Тауарды қайта өлшеңіз немесе кассирді шақырыңыз.",
    "Касса уақытша жұмыс істемейді: байланыс жоқ. Кәдімгі кассаға өтіңіз.",
};
// Message falls back to this list when the asked language is not in the table, so a text is needed
// here for each code.
constexpr std::array<std::string_view, kNoticeCodes> kRussian = {
    "Товар {age}+. Сотрудник проверит документ.",
    "Сейчас этот товар продать нельзя: ограничение по времени. Продажа с {until}.",
    "Сейчас этот товар продать нельзя. Продажа с {until}.",
    "Этот товар не продаётся в данном магазине.",
    "Отсканируйте код Data Matrix на упаковке.",
    "Код от другого товара. Отсканируйте заново.",
    "Этот код уже отсканирован. Возьмите другую упаковку.",
    "Ошибка цены. Позовите сотрудника.",
    "Слишком большое количество. Пройдите на кассу.",
    "В корзине {count} товаров, а эта касса рассчитана на {max}. Уберите лишнее или пройдите на обычную кассу — пакеты "
    "не в счёт.",
    "Товар не найден. Позовите сотрудника.",
    "Штрих-код не распознан. Отсканируйте заново.",
    "Этикетка повреждена. Позовите сотрудника.",
    "Код Data Matrix не распознан. Отсканируйте заново.",
    "Идёт оплата.",
    "Оплата не прошла. Выберите другой способ.",
    "Терминал недоступен. Позовите сотрудника.",
    "Чек не сформирован. Позовите сотрудника.",
    "Статус оплаты не определён. Позовите сотрудника.",
    "Сначала разберитесь с отмеченными товарами.",
    "Касса закрыта.",
    "Смена закрыта. Пройдите на обычную кассу.",
    "Спасибо за покупку!",
    "Операция отменена.",
    "Пройдите на кассу.",
    "Сотрудник вызван. Пожалуйста, подождите.",
    "Возраст подтверждён. Спасибо!",
    "К сожалению, продажа невозможна. Товар убран из корзины.",
    "Товар убран из корзины.",
    "Код не найден. Проверьте номер.",
    "Эта касса сейчас закрыта. Пройдите на обычную кассу.",
    "Отсканируйте этикетку с весами. Если она не читается — позовите сотрудника.",
    "Этикетка прочиталась неверно. Взвесьте товар заново или позовите сотрудника.",
    "Касса временно не работает: нет связи. Пройдите на обычную кассу.",
};
// The placeholders {age}, {until}, {count} and {max} must be spelled alike in all three languages,
// since BlockMessage searches for them literally and in lower case.
constexpr std::array<std::string_view, kNoticeCodes> kEnglish = {
    "This item is {age}+. An attendant will check your ID.",
    "This item cannot be sold at this hour. On sale again from {until}.",
    "This item cannot be sold at this hour. On sale again from {until}.",
    "This item is not sold at this store.",
    "Please scan the Data Matrix code on the package.",
    "That code belongs to a different item. Please rescan.",
    "This code was already scanned. Please take another package.",
    "Price error. Please call an attendant.",
    "Too many of this item. Please use a staffed lane.",
    "There are {count} items in the basket and this till takes {max}. Put some back, or use a staffed till — bags do "
    "not count.",
    "Item not found. Please call an attendant.",
    "Barcode not recognised. Please rescan.",
    "Label damaged. Please call an attendant.",
    "Data Matrix code not recognised. Please rescan.",
    "Payment in progress.",
    "Payment declined. Please choose another method.",
    "Terminal unavailable. Please call an attendant.",
    "Receipt could not be issued. Please call an attendant.",
    "Payment status unknown. Please call an attendant.",
    "Please resolve the flagged items first.",
    "This lane is closed.",
    "The shift is closed. Please use a staffed lane.",
    "Thank you for your purchase!",
    "Transaction cancelled.",
    "Please use a staffed lane.",
    "An attendant has been called. Please wait.",
    "Age confirmed. Thank you!",
    "Sorry, this item cannot be sold. It has been removed.",
    "Item removed from the basket.",
    "Code not found. Please check the number.",
    "This lane is closed right now. Please use a staffed lane.",
    "Please scan the label the scales printed. If it will not read, call an attendant.",
    "That label did not read correctly. Weigh the item again or call an attendant.",
    "This lane is temporarily out of service: no connection. Please use a staffed lane.",
};

constexpr std::size_t kLanguages = 3;
constexpr std::array<std::string_view, kLanguages> kLanguageCodes = {"kk", "ru", "en"};
// In the same order as kLanguageCodes, because one index picks both the language and its list.
constexpr std::array<const std::array<std::string_view, kNoticeCodes>*, kLanguages> kTexts = {&kKazakh, &kRussian,
                                                                                              &kEnglish};

// The text of code in language, or nullptr when the table lacks either.
const std::string_view* Lookup(std::string_view language, std::string_view code) {
  for (std::size_t l = 0; l < kLanguages; ++l) {
    // Tags are compared whole and by case: "en-US" matches nothing here, and Message then gives
    // the Russian text.
    if (kLanguageCodes[l] != language) continue;
    for (std::size_t c = 0; c < kNoticeCodes; ++c) {
      // Points into a constant table, so the result stays valid for the whole run and the caller
      // frees nothing.
      if (kCodes[c] == code) return &(*kTexts[l])[c];
    }
    // The codes are common to all languages, so a code missing here would not be found under
    // another one either.
    return nullptr;
  }
  return nullptr;
}

// from must not be empty: an empty pattern is found at every position, and the loop would not end
// by itself.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a value that itself contains the placeholder
  // is not replaced again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string_view String(NoticeKind kind) {
  switch (kind) {
    case NoticeKind::kInfo:
      return "info";
    case NoticeKind::kSuccess:
      return "success";
    case NoticeKind::kWarn:
      return "warn";
    case NoticeKind::kError:
      return "error";
  }
  // Reached only by a value outside the enumerators, such as one cast from a number; it is treated
  // as plain information.
  return "info";
}

// Tries the asked language, then Russian, then gives back the code itself, so an unknown code
// still shows something that can be traced.
std::string Message(std::string_view language, std::string_view code) {
  const std::string_view* text = Lookup(language, code);
  // A row whose text is merely its own code counts as untranslated and also goes to Russian.
  if (text == nullptr || *text == code) text = Lookup("ru", code);
  return std::string(text != nullptr ? *text : code);
}

// Fills in only the values that belong to the block's code. A value that is not set leaves its
// placeholder in the text, and the last step cuts it out so that no braces are shown.
std::string BlockMessage(std::string_view language, const policy::Block& block) {
  if (block.code.empty()) return "";
  std::string text = Message(language, block.code);
  if (block.code == "time_window" || block.code == "alcohol_time_window") {
    // Both time codes share {until}; with no time given the placeholder stays for the cut below.
    if (!block.until.empty()) ReplaceAll(text, "{until}", block.until);
  } else if (block.code == "age_restricted") {
    // An age of zero or less counts as not set.
    if (block.min_age > 0) ReplaceAll(text, "{age}", std::to_string(block.min_age));
  } else if (block.code == "basket_item_limit") {
    // Both numbers go in without a check, zero included: a count of 25 and a limit of 20 give
    // "There are 25 items in the basket and this till takes 20."
    ReplaceAll(text, "{count}", std::to_string(block.count));
    ReplaceAll(text, "{max}", std::to_string(block.limit));
  }
  // A placeholder left without its value is cut out once, with the spaces around it.
  std::size_t open = text.find('{');
  if (open != std::string::npos) {
    std::size_t close = text.find('}', open);
    // An opening brace with no closing one after it leaves the text as it is.
    if (close != std::string::npos) {
      // The two trimmed parts are joined with nothing between them: "On sale again from {until}."
      // becomes "On sale again from." with the full stop directly after the word. Only the first
      // placeholder is removed, which is enough for the texts with {until} or {age}, as each has
      // just one.
      text = std::string(base::TrimSpace(std::string_view(text).substr(0, open))) +
             std::string(base::TrimSpace(std::string_view(text).substr(close + 1)));
    }
  }
  return text;
}

}  // namespace lane
