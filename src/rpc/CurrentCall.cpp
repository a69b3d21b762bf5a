/*
 * Keeps, per thread, the gone-test of the innermost live TCurrentCall: constructing one stacks it
 * over the outer, destroying it restores the outer, and CurrentCallAbandoned asks it.
 */
#include "rpc/CurrentCall.h"

#include <utility>

namespace korvid::rpc {

namespace {

thread_local const std::function<bool()>* tGone = nullptr;

}  // namespace

TCurrentCall::TCurrentCall(std::function<bool()> gone) : gone_(std::move(gone)), outer_(tGone) {
  tGone = &gone_;
}

TCurrentCall::~TCurrentCall() {
  tGone = outer_;
}

bool CurrentCallAbandoned() {
  if (tGone == nullptr || !*tGone) return false;
  try {
    return (*tGone)();
  } catch (...) {
    // A test that throws counts as abandoned.
    return true;
  }
}

}  // namespace korvid::rpc
