// One line's link session: the link (the Frame and ComFrame pair), the terminal the last state
// poll selected, the two flags that make the first trade request after a poll differ from the
// following ones, and the scopes of expected silence. It outlives closing and reopening the
// link. The thread that makes a session drives it (the window's worker, one worker per line of
// a many-line run); every CTerminalProtocol of that line works on it.
#pragma once

#include <atomic>
#include <thread>

#include "runtime/comptr.h"
#include "trelkon/interfaces.h"

class LinkSession {
  public:
    // Creates the Frame and the ComFrame by class identifier; raises _com_error on failure.
    LinkSession();
    ~LinkSession();
    LinkSession(const LinkSession&) = delete;
    LinkSession& operator=(const LinkSession&) = delete;

    const ComPtr<IFrame>& Frame() const { return frame_; }
    const ComPtr<IComFrame>& Link() const { return link_; }

    // The address the last state poll selected, which commands go to; -1 before the first.
    LONG SelectedAddress() const { return selected_.load(); }
    void Select(LONG address) { selected_ = address; }

    // True until a trade (re-)collection takes its first record after a state poll.
    std::atomic<bool>& ReadStart() { return readStart_; }
    std::atomic<bool>& RecollectStart() { return recollectStart_; }

    // True while an ExpectedSilence scope of this session lives.
    bool SilenceExpected() const { return silenceScopes_.load() > 0; }
    // The thread that made the session, on which its link reports its traffic.
    std::thread::id Driver() const { return driver_; }

  private:
    friend class ExpectedSilence;

    ComPtr<IFrame> frame_;
    ComPtr<IComFrame> link_;
    std::atomic<LONG> selected_{-1};
    std::atomic<bool> readStart_{true};
    std::atomic<bool> recollectStart_{true};
    std::atomic<int> silenceScopes_{0};
    const std::thread::id driver_ = std::this_thread::get_id();
};
