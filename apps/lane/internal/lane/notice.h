// The customer texts of the lane: one fixed table from language and code to the sentence the
// customer screen shows, for the lane's notice codes and the sale rules' block codes, in Kazakh
// ("kk"), Russian ("ru") and English ("en"), with Russian as the fall-back. The screens never
// translate; the documents carry the finished text beside its code.
// Safe from any thread: the table is constant and read without locking.
#pragma once

#include <string>
#include <string_view>

#include "core/policy/policy.h"

namespace lane {

// The kind of the lane's current notice.
enum class NoticeKind { kInfo, kSuccess, kWarn, kError };
// "info", "success", "warn", "error".
std::string_view String(NoticeKind kind);

// A notice code together with the one kind every site raises it with.
struct Notice {
  std::string_view code;
  NoticeKind kind;
};

inline constexpr Notice kUnknownItem{"unknown_item", NoticeKind::kError};
inline constexpr Notice kBarcodeUnreadable{"barcode_unreadable", NoticeKind::kError};
inline constexpr Notice kBarcodeDamaged{"barcode_damaged", NoticeKind::kError};
inline constexpr Notice kMarkingUnreadable{"marking_unreadable", NoticeKind::kError};
inline constexpr Notice kPaymentInProgress{"payment_in_progress", NoticeKind::kWarn};
inline constexpr Notice kPaymentDeclined{"payment_declined", NoticeKind::kWarn};
inline constexpr Notice kTerminalUnavailable{"terminal_unavailable", NoticeKind::kError};
inline constexpr Notice kFiscalFailed{"fiscal_failed", NoticeKind::kError};
inline constexpr Notice kPaymentNeedsAttendant{"payment_needs_attendant", NoticeKind::kError};
inline constexpr Notice kResolveBlocksFirst{"resolve_blocks_first", NoticeKind::kWarn};
inline constexpr Notice kNoShift{"no_shift", NoticeKind::kError};
inline constexpr Notice kShiftClosed{"shift_closed", NoticeKind::kWarn};
inline constexpr Notice kThankYou{"thank_you", NoticeKind::kSuccess};
inline constexpr Notice kCancelled{"cancelled", NoticeKind::kInfo};
inline constexpr Notice kGoToStaffedLane{"go_to_staffed_lane", NoticeKind::kInfo};
inline constexpr Notice kAttendantCalled{"attendant_called", NoticeKind::kInfo};
inline constexpr Notice kAgeApproved{"age_approved", NoticeKind::kSuccess};
inline constexpr Notice kAgeRefused{"age_refused", NoticeKind::kWarn};
inline constexpr Notice kItemRemoved{"item_removed", NoticeKind::kInfo};
inline constexpr Notice kUnknownPlu{"unknown_plu", NoticeKind::kError};
inline constexpr Notice kLaneClosed{"lane_closed", NoticeKind::kWarn};
inline constexpr Notice kWeightNeedsStaff{"weight_needs_staff", NoticeKind::kWarn};
inline constexpr Notice kWeightImplausible{"weight_implausible", NoticeKind::kError};
inline constexpr Notice kNoConnection{"no_connection", NoticeKind::kError};

// The text of code in language. A language or code the table lacks falls back to the Russian
// text, and a code Russian lacks too is returned as it is.
std::string Message(std::string_view language, std::string_view code);

// The finished text of a block in language: empty for a block without a code; else Message
// with the placeholders of its code filled ("{until}" of a sale window when the block has one,
// "{age}" of an age block with an age above 0, "{count}" and "{max}" of the basket limit),
// after which one leftover placeholder is cut out and the two sides joined, trimmed.
std::string BlockMessage(std::string_view language, const policy::Block& block);

}  // namespace lane
