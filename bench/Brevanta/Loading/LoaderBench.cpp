// One request through the loader: enqueued on the main thread, run by a backend that
// does no work, and taken back on the main thread after the result-ready wake.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "Loading/Loader.h"

namespace {
using namespace Oskeldar::Brevanta::Browser;

class NoOpBackend : public LoaderBackend {
public:
    LoadResult LoadPage(LoadRequest& request, const LoadStageFunction& stage, const LoaderClock&) override {
        stage(LoadStage::Fetching);
        LoadResult r;
        r.id = request.id;
        return r;
    }
    void ClearCacheAndCookies() override {}
    void PrepareSession() override {}
    void Idle() override {}
    void RequestStop() override {}
};

void BM_LoaderRoundTrip(benchmark::State& state) {
    NoOpBackend backend;
    ThreadedLoader loader(backend, {2000, false});
    std::mutex m;
    std::condition_variable cv;
    bool woke = false;
    loader.on_result = [&] {
        {
            std::lock_guard<std::mutex> lock(m);
            woke = true;
        }
        cv.notify_one();
    };
    std::uint64_t id = 0;
    for (auto _ : state) {
        LoadRequest request;
        request.id = ++id;
        request.url = "https://bench.test/";
        loader.Enqueue(std::move(request));
        std::vector<LoadResult> results;
        while (results.empty()) {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return woke; });
            woke = false;
            lock.unlock();
            results = loader.TakeResults();
        }
        benchmark::DoNotOptimize(results.data());
    }
    loader.StopAndJoin(5000);
}
BENCHMARK(BM_LoaderRoundTrip)->UseRealTime();

}  // namespace
