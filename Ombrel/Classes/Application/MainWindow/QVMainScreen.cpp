/*
 * Keeps one process-wide table of transition makers keyed by the (from, to) mode pair, and builds
 * each mode change's transition from it.
 */
#include "Ombrel/Classes/Application/MainWindow/QVMainScreen.h"

#include <map>
#include <utility>

namespace {
std::map<std::pair<int64_t, int64_t>, QVScreenTransitions::Maker>& makers() {
  static std::map<std::pair<int64_t, int64_t>, QVScreenTransitions::Maker> table;
  return table;
}
}  // namespace

void QVScreenTransitions::setMaker(int64_t from, int64_t to, Maker maker) { makers()[{from, to}] = std::move(maker); }

void QVScreenTransitions::resetMakers() { makers().clear(); }

std::unique_ptr<QVScreenTransition> QVScreenTransitions::make(int64_t from, int64_t to,
                                                              std::unique_ptr<QVMainScreen> end,
                                                              const QVMainScreenMaker& screens) {
  // The end screen is made for mode `to` only when none was handed in, and it may still come back
  // null.
  if (!end && screens) end = screens(to);
  auto it = makers().find({from, to});
  // A pair whose entry holds an empty maker counts as having none and changes at once.
  if (it != makers().end() && it->second) return it->second(from, to, std::move(end));
  return std::make_unique<QVImmediateScreenTransition>(from, to, std::move(end));
}
