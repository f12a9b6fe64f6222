// Tests of the deferred user-callback queue and its three outcomes.
#include "velt/native/CallbackTaskManager.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "velt/foundation/Ref.h"

namespace velt::native {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Records which run operation ran, by name.
class RecordingTask : public CallbackTask {
  public:
    // The task only borrows `runs`, so the vector must outlive every run of the task. The tests
    // declare it as a local and run the tasks before it goes away.
    RecordingTask(std::vector<std::string>* runs, std::string name)
        : mRuns(runs), mName(std::move(name)) {}

    // Optional hook, called after the run is recorded, so entries made by tasks it queues come
    // later in the list. An empty function is skipped.
    std::function<void()> onRun;

  protected:
    void RunNormal() override { Record("Normal"); }
    void RunAfterShutDown() override { Record("ShutDown"); }
    void RunAfterDeviceLoss() override { Record("DeviceLost"); }

  private:
    void Record(const char* how) {
        // Name and outcome share one string, so a single list comparison checks order, outcome and
        // number of runs: task t0 cancelled by shutdown gives "t0:ShutDown".
        mRuns->push_back(mName + ":" + how);
        if (onRun) {
            onRun();
        }
    }

    std::vector<std::string>* mRuns;
    std::string mName;
};

// A step of a scenario: queue a task, or tell the manager about its owner.
enum class Step { Enqueue, ShutDown, DeviceLost };

// One scenario: `steps` are applied in order, and `runs` is the exact list of records expected
// from the RunAll that follows.
struct OutcomeCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> runs;
};

class CallbackTaskOutcomeTest : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(CallbackTaskOutcomeTest, EachTaskRunsOnceWithItsOutcome) {
    Ref<CallbackTaskManager> manager = AcquireRef(new CallbackTaskManager());
    std::vector<std::string> runs;
    // Numbers tasks in the order they are queued, so the expected lists can call the first one t0
    // and the second t1.
    int taskCount = 0;
    for (Step step : GetParam().steps) {
        switch (step) {
            case Step::Enqueue:
                manager->Enqueue(
                    std::make_unique<RecordingTask>(&runs, "t" + std::to_string(taskCount++)));
                break;
            case Step::ShutDown:
                manager->OnShutDown();
                break;
            case Step::DeviceLost:
                manager->OnDeviceLost();
                break;
        }
    }
    // Nothing runs until every step is applied, so a task queued before a ShutDown or DeviceLost
    // step is still waiting when that step marks the queue.
    manager->RunAll();
    EXPECT_THAT(runs, ElementsAreArray(GetParam().runs));
    EXPECT_TRUE(manager->HasNoTasks());
    // A second RunAll finds an empty queue. An unchanged count shows that no task runs twice.
    manager->RunAll();
    EXPECT_EQ(runs.size(), GetParam().runs.size());
}

using S = Step;
// In the last case the device loss meets an empty queue and only sets the manager's state. t0
// takes DeviceLost from it when queued, the shutdown then changes nothing, and t1 gets DeviceLost
// too.
const std::vector<OutcomeCase> kOutcomeCases = {
    {"Normal", {S::Enqueue, S::Enqueue}, {"t0:Normal", "t1:Normal"}},
    {"ShutDownMarksQueuedAndLaterTasks",
     {S::Enqueue, S::ShutDown, S::Enqueue},
     {"t0:ShutDown", "t1:ShutDown"}},
    {"DeviceLostMarksQueuedAndLaterTasks",
     {S::Enqueue, S::DeviceLost, S::Enqueue},
     {"t0:DeviceLost", "t1:DeviceLost"}},
    {"FirstOfShutDownAndDeviceLostWins",
     {S::Enqueue, S::ShutDown, S::DeviceLost, S::Enqueue},
     {"t0:ShutDown", "t1:ShutDown"}},
    {"DeviceLostThenShutDown",
     {S::DeviceLost, S::Enqueue, S::ShutDown, S::Enqueue},
     {"t0:DeviceLost", "t1:DeviceLost"}},
};

// The last argument names each instance after its case instead of its index, so case names must be
// unique and valid as test names.
INSTANTIATE_TEST_SUITE_P(,
                         CallbackTaskOutcomeTest,
                         ::testing::ValuesIn(kOutcomeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The task is marked before the manager knows of any shutdown. Enqueue then tries to mark it
// OwnerShutDown, which has no effect because its outcome is no longer Normal.
TEST(CallbackTaskManagerTest, TaskMarkedDeviceLostBeforeQueueingKeepsThatOutcome) {
    Ref<CallbackTaskManager> manager = AcquireRef(new CallbackTaskManager());
    std::vector<std::string> runs;
    auto task = std::make_unique<RecordingTask>(&runs, "t");
    task->MarkDeviceLost();
    manager->OnShutDown();
    manager->Enqueue(std::move(task));
    manager->RunAll();
    EXPECT_THAT(runs, ElementsAre("t:DeviceLost"));
}

TEST(CallbackTaskManagerTest, TaskQueuedByATaskWaitsForTheNextRunAll) {
    Ref<CallbackTaskManager> manager = AcquireRef(new CallbackTaskManager());
    std::vector<std::string> runs;
    auto first = std::make_unique<RecordingTask>(&runs, "first");
    // Queueing from inside a task also shows that RunAll does not hold the
    // manager's lock while tasks run.
    first->onRun = [&] { manager->Enqueue(std::make_unique<RecordingTask>(&runs, "second")); };
    // The hook has to be set before this line, since the move leaves `first` null.
    manager->Enqueue(std::move(first));

    EXPECT_FALSE(manager->HasNoTasks());
    manager->RunAll();
    EXPECT_THAT(runs, ElementsAre("first:Normal"));
    // "second" was pushed into the queue that RunAll had already emptied, so it is waiting there
    // and not part of the batch that just ran.
    EXPECT_FALSE(manager->HasNoTasks());
    manager->RunAll();
    EXPECT_THAT(runs, ElementsAre("first:Normal", "second:Normal"));
    EXPECT_TRUE(manager->HasNoTasks());
}

}  // namespace
}  // namespace velt::native
