// The decoding pool of a run: worker threads list folders and load and judge
// pictures ahead of the run thread, a bounded number ahead, and the run
// thread takes the results back strictly in listing order. The workers never
// touch a counter, a name or the host; what they compute depends only on the
// content of the files they read, so taking the results in order gives what
// handling one picture at a time gives, whatever order they worked in. (A
// real run's workers also write hidden copies of the pictures to be copied,
// which the run thread names, or lets go, at each picture's turn.)
//
// The hand-over is cheap per picture: workers and the run thread wait on
// conditions of their own and are woken only when theirs changes; a worker
// claims small pictures several at a time; the large pictures are handed
// out first, largest first, over every folder listed ahead (which the
// workers list well before the run thread comes to them), not only within
// the look-ahead, so that one found late does not keep one core busy while
// the others idle at the end.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "cache/tally_store.h"
#include "classify/classify.h"
#include "fileutil/folder_tree.h"
#include "picture/formats.h"
#include "run/load_and_judge.h"
#include "transfer/transfer.h"

namespace vesk {

struct FolderListing {
  std::vector<std::string> names;  // every ordinary file, in name order
  // Names whose picture is read from another file: in a dry run, the copies
  // the run would have placed in a folder it lists later.
  std::map<std::string, std::filesystem::path> read_instead;
  std::optional<Failure> error;  // the folder could not be listed
};

// A file that could not be opened only because the process had no
// descriptor left (error 67) is opened again once the run's other threads
// have closed some of theirs, which they do within moments (a picture
// decoded, a batch of copies named): after a pause that doubles each time,
// this many times, about half a second in all, before the picture fails.
inline constexpr int kDescriptorWaits = 9;

// Whether `failure` is a want of descriptors.
bool OutOfDescriptors(const Failure& failure);

// The pause before try `attempt` + 1 (from 0 on) of what failed for want
// of descriptors.
void PauseForDescriptors(int attempt);

class RunPipeline;
class TallyStore;

// How the workers copy pictures ahead of the run thread: `make` for a
// picture it judged, with the picture's folder still open; at most `most`
// such copies held at once (each holds descriptors and room in the
// destination).
struct CopiesAhead {
  std::function<std::optional<AheadCopy>(
      int64_t folder, const OpenFolder& opened, const std::string& name,
      const PictureOutcome& outcome)>
      make;
  int64_t most = 0;
};

// A picture as the run takes it back: its outcome, and the copy the worker
// made of it ahead when it was to be copied.
struct JudgedPicture {
  PictureOutcome outcome;
  std::optional<AheadCopy> copy;
};

// The claim on the outcome of one picture file, in listing order. The run
// takes a ticket for every picture name it reaches; whatever happens next,
// the ticket's outcome leaves the queue exactly once (taken, or dropped when
// the ticket goes), so the queue stays in step with the listing.
class PictureTicket {
 public:
  PictureTicket(PictureTicket&& other) noexcept;
  PictureTicket(const PictureTicket&) = delete;
  PictureTicket& operator=(const PictureTicket&) = delete;
  PictureTicket& operator=(PictureTicket&&) = delete;
  ~PictureTicket();

  // Waits for the picture's outcome; call at most once. Empty when the stop
  // flag was set while waiting: the run ends without it.
  std::optional<JudgedPicture> Take();

 private:
  friend class RunPipeline;
  explicit PictureTicket(RunPipeline& pipeline) : pipeline_(&pipeline) {}
  RunPipeline* pipeline_;
};

class RunPipeline {
 public:
  // `deferred[i]` marks a folder that may be listed only once the run
  // thread has reached it (the destination, which the run's own copies
  // change); the run thread lists it itself and hands the listing to
  // `amend`, when set, before anything of it is judged. Up to `jobs` worker
  // threads, as many as can be started (with none, the run thread does the
  // work itself); at most `max_ahead` pictures are held between the workers
  // and the run thread. `stop` is the run's stop flag: once set, waits end
  // and pictures being decoded are given up.
  // `amend` is handed every listing, from the thread that made it, with
  // the folder's index and whether it is a deferred one.
  using Amend =
      std::function<void(int64_t folder, bool deferred, FolderListing&)>;
  // `copy_ahead.make`, when set, is asked by the thread that judged a
  // picture, with the picture's folder still open, for a copy of it to hand
  // over with its outcome. `previews`: whether the outcomes carry the
  // pictures' previews (made only where someone shows them). `tallies`:
  // the store of tallies the pictures are judged through, or none.
  RunPipeline(const FolderList& folders, std::vector<bool> deferred,
              Amend amend, const ClassifySettings& settings,
              const FormatSet& formats, int jobs, size_t max_ahead,
              const std::atomic<bool>& stop,
              CopiesAhead copy_ahead = CopiesAhead(), bool previews = true,
              TallyStore* tallies = nullptr);
  ~RunPipeline();
  RunPipeline(const RunPipeline&) = delete;
  RunPipeline& operator=(const RunPipeline&) = delete;

  // The listing of folder `index`; folders are taken in increasing order.
  std::shared_ptr<const FolderListing> TakeListing(int64_t index);
  // The ticket for the next picture file, in listing order.
  PictureTicket NextPicture() { return PictureTicket(*this); }
  // Lets go every copy made ahead and not taken yet, and takes none from
  // here on (the destination is short of room: a copy made ahead must not
  // take the room of one whose turn has come).
  void DropAheadCopies();
  // Whether a worker holds a picture open now: a file that failed to open
  // for want of descriptors then waits for it instead of failing, however
  // long a loaded machine keeps that worker from closing it.
  bool WorkersJudging() const { return judging_.load() > 0; }
  // The workers start nothing new and give up what they are decoding;
  // results not yet taken are dropped. The workers are joined by Stop() or
  // the destructor.
  void RequestStop();
  void Stop();
  // The worker threads that could be started.
  int workers() const { return static_cast<int>(workers_.size()); }

 private:
  friend class PictureTicket;

  enum class ListingState { kNone, kRunning, kDone };
  struct ListingSlot {
    ListingState state = ListingState::kNone;
    std::shared_ptr<FolderListing> listing;
    std::vector<size_t> pictures;  // indexes into listing->names
    std::vector<int64_t> sizes;    // of those pictures, for the hand-out order
    // With a store of tallies, what those looks found, for each picture a
    // regular file: its identity, looked up without another look.
    std::vector<std::optional<PictureIdentity>> identities;
  };
  enum class TaskState { kWaiting, kRunning, kDone };
  // A picture's place in the listing: its folder, and its place among the
  // folder's pictures (ListingSlot::pictures).
  using ListingPlace = std::pair<int64_t, size_t>;
  // A picture claimed by a thread: its place in window_ (a sequence), or,
  // for one started before the look-ahead reached it, its listing place.
  struct Claim {
    uint64_t sequence = 0;
    bool early = false;
    ListingPlace place;
  };
  // One picture of the look-ahead, in listing order.
  struct Planned {
    int64_t folder = 0;
    // The name in its folder, or, for a stand-in, a whole path to read.
    std::filesystem::path path;
    int64_t size = 0;
    std::optional<PictureIdentity> identity;  // see ListingSlot::identities
    TaskState state = TaskState::kWaiting;
    std::optional<PictureOutcome> outcome;
    std::optional<AheadCopy> copy;
  };

  std::optional<JudgedPicture> TakePicture();
  // The first of taken_, out of it.
  JudgedPicture NextTaken();
  // A copy of `outcome`'s picture made ahead, when one is wanted and
  // another may be held; `opened` is folder `folder` (its path for
  // messages).
  std::optional<AheadCopy> MakeCopyAhead(int64_t folder,
                                         const OpenFolder& opened,
                                         const std::string& name,
                                         const PictureOutcome& outcome);
  // The copy of a picture leaves the look-ahead (taken, or let go).
  void Release(std::optional<AheadCopy>& copy);
  void WorkerLoop();
  // The tasks below run with mutex_ held.
  void Plan();
  // Claims pictures for one worker: of the look-ahead in the order of
  // HandedOutLater, and large ones beyond it (see early_).
  std::vector<Claim> ClaimPictures(bool for_run_thread);
  // Stores the outcome of a claimed picture (nothing when a stop dropped
  // it).
  void StoreOutcome(const Claim& claim, JudgedPicture& judged);
  // A folder a worker may list now, or -1.
  int64_t ClaimListing();
  // What a listing's looks at its pictures found (ListWithSizes).
  struct Looks {
    std::vector<int64_t> sizes;
    std::vector<std::optional<PictureIdentity>> identities;
  };
  void StoreListing(int64_t folder, std::shared_ptr<FolderListing> listing,
                    Looks looks);
  void DropFinishedListings();
  size_t NamesAhead() const;
  bool Abandoned() const { return stop_flag_.load() || abandoned_.load(); }
  // Whether a picture that failed to open for want of descriptors may wait
  // for them without the try counting: another part of the run is bound to
  // let some go (a thread that holds a picture, or the run thread, which
  // lets its staged copies go once placed, while it does not wait for the
  // pictures). `lock` is taken and let go again.
  bool OthersHoldDescriptors(std::unique_lock<std::mutex>& lock,
                             bool on_run_thread) const;
  // What a worker needs of a claimed picture, taken under the lock.
  struct Task {
    int64_t folder;
    std::filesystem::path path;  // as Planned::path
    std::optional<PictureIdentity> identity;
  };
  Task TaskOf(const Claim& claim) const;
  // Runs the claimed pictures without the lock, then stores their
  // outcomes.
  void RunPictures(std::unique_lock<std::mutex>& lock,
                   const std::vector<Claim>& claims, FolderOpener& opener);
  // Where picture `place` is read from: its name in its folder, or a
  // stand-in's whole path.
  std::filesystem::path PicturePath(const ListingPlace& place) const;
  std::filesystem::path FolderPath(int64_t index) const;
  // Lists a folder and finds the sizes of its pictures, and with a store
  // of tallies their identities (without the lock).
  std::shared_ptr<FolderListing> ListWithSizes(int64_t index, Looks& looks,
                                               FolderOpener& opener);

  const FolderList& folders_;
  const std::vector<bool> deferred_;
  const Amend amend_;
  const CopiesAhead copy_ahead_;
  bool keep_copies_ = true;  // copies made ahead are kept (under mutex_)
  std::atomic<int64_t> copies_held_{0};  // made ahead, or being made
  std::atomic<int> judging_{0};          // threads judging a picture now
  const ClassifySettings settings_;
  const FormatSet formats_;
  LoadLimits limits_;
  const size_t max_ahead_;
  const std::atomic<bool>& stop_flag_;
  TallyStore* const tallies_;
  std::atomic<bool> abandoned_{false};

  std::mutex mutex_;
  std::condition_variable work_changed_;  // workers wait here
  std::condition_variable run_changed_;   // the run thread waits here
  int idle_workers_ = 0;
  bool run_waiting_ = false;
  bool stop_ = false;
  std::map<int64_t, ListingSlot> listings_;
  int64_t consumer_folder_ = -1;  // the folder the run thread is in
  int64_t plan_folder_ = 0;       // the folder the look-ahead plans from
  // The folders below it are listed, being listed or deferred.
  int64_t listing_from_ = 0;
  size_t plan_position_ = 0;    // next picture of plan_folder_ to plan
  uint64_t take_sequence_ = 0;  // of the next picture the run takes
  // Whether the large pictures are handed out first (set before any worker
  // runs, read by all).
  bool order_by_size_ = true;
  std::deque<Planned> window_;  // from take_sequence_ on
  // The pictures of window_ to hand out, the large ones first and largest
  // first, the others in listing order: a heap, so that a claim costs no
  // walk over the whole look-ahead under the lock. An entry whose picture
  // was claimed otherwise (the head, for the run thread) is passed over when
  // it comes up.
  struct Waiting {
    int64_t size;
    uint64_t sequence;
  };
  static bool HandedOutLater(const Waiting& a, const Waiting& b);
  std::vector<Waiting> waiting_heap_;
  // Large pictures of the folders listed ahead, beyond the look-ahead: a
  // heap, largest first. A worker starts the largest when it is larger than
  // any picture of the look-ahead waiting, and holds its outcome in early_
  // until the look-ahead reaches it (Plan). Entries planned since are
  // passed over when they come up.
  struct Candidate {
    int64_t size;
    ListingPlace place;
  };
  static bool CandidateLater(const Candidate& a, const Candidate& b);
  std::vector<Candidate> candidates_;
  size_t candidates_kept_ = 0;  // candidates_ at its last pruning
  // The pictures started before the look-ahead reached them. Until its
  // turn comes into the look-ahead, each holds what a picture of the
  // look-ahead holds: its outcome (a verdict and, for a window, a preview
  // of at most 48 KB) and any copy made ahead, which counts against
  // CopiesAhead::most like every other. The rule that bounds them: at most
  // max_early_ at once, running or held, so the results held out of turn
  // are at most max_ahead_ + max_early_; what a picture needs while it is
  // decoded is taken from the shared memory budget, as always. Twice the
  // workers lets every worker be on one of the listing's largest pictures
  // while as many more wait, finished, for their turn; more would only
  // hold results longer.
  struct Early {
    TaskState state = TaskState::kRunning;
    std::optional<uint64_t> sequence;  // once planned into window_
    std::optional<PictureOutcome> outcome;
    std::optional<AheadCopy> copy;
  };
  std::map<ListingPlace, Early> early_;
  size_t max_early_ = 0;
  // The next picture of window_ waiting to be claimed, stale heap entries
  // passed over; null when none waits.
  const Waiting* NextWaiting();
  // The largest picture beyond the look-ahead that may be started now
  // (stale candidates passed over); null when none may.
  const Candidate* NextCandidate();
  // Starts the largest candidate ahead of its turn.
  Claim ClaimEarly();
  // Pictures finished and out of the window, in order, that the run thread
  // has not taken yet (the run thread's own: no lock).
  std::deque<JudgedPicture> taken_;
  size_t waiting_ = 0;                 // pictures of window_ not yet claimed
  FolderOpener run_opener_{folders_};  // the run thread's own
  std::vector<std::thread> workers_;
};

}  // namespace vesk
