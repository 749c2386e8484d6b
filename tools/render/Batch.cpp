/*
 * Renders a batch with one worker process per input and gathers what the workers print. runBatch
 * moves input indexes from a waiting queue to a list of running jobs, reads their pipes through
 * readWorkers, and passes each finished job to reportEnding. The index into batch.batch stays with
 * a job throughout: it picks the worker's input, names the file in messages and places its result.
 * requireDistinctBatchOutputs works on the options alone and starts nothing.
 */
#include "render/Batch.h"

#include "host/AudioFiles.h"
#include "host/WorkerProcess.h"
#include "render/ProgressBar.h"
#include "render/Summary.h"

#include <deque>
#include <ostream>
#include <poll.h>
#include <vector>

namespace zarva::render
{
namespace
{
using host::displayPath;

struct NamedOutput
{
    // Index of the input this file comes from, so that a clash can be reported by input name.
    size_t item;
    juce::File file;
};

std::vector<NamedOutput> outputsOf (const Options& batch)
{
    std::vector<NamedOutput> outputs;
    for (size_t i = 0; i < batch.batch.size(); ++i)
    {
        // Expands the options just for this input; paths that are not set take no part in the
        // comparison.
        const auto item = optionsForBatchItem (batch, i);
        for (const auto& file : { item.output, item.picture, item.stateOut })
            if (isSet (file))
                outputs.push_back ({ i, file });
    }
    return outputs;
}

struct Job
{
    size_t item;
    std::unique_ptr<host::WorkerProcess> worker;
};

// How one file of the batch ended, for --json.
juce::var fileResult (const Options& batch, size_t item, bool rendered, const juce::String& output,
                      const juce::String& error)
{
    auto* result = new juce::DynamicObject();
    result->setProperty ("input", displayPath (batch.batch[item]));
    result->setProperty ("ok", rendered);
    // The worker's output is parsed so that the summary sits in the document as a JSON value, not
    // as quoted text.
    if (rendered)
        result->setProperty ("summary", juce::JSON::parse (output));
    else
        result->setProperty ("error", error.trim().fromFirstOccurrenceOf ("zarva-render: ", false, false));
    return juce::var (result);
}

// A worker that ended: its summary on `out` (kept for the JSON document with
// --json), its messages on `err`. Returns whether the file rendered.
bool reportEnding (const Options& batch, Job& job, std::ostream& out, std::ostream& err, juce::var& result)
{
    const auto ending = job.worker->wait();
    auto errors = juce::String (job.worker->errors());
    // A signal adds a line even after the worker's own messages, since those may not mention it. A
    // plain failure gets one only if the worker said nothing.
    if (ending.signal != 0)
        errors << "zarva-render: " << displayPath (batch.batch[job.item]) << ": the worker ended by signal "
               << ending.signal << "\n";
    else if (ending.exitCode != 0 && errors.isEmpty())
        errors << "zarva-render: " << displayPath (batch.batch[job.item]) << ": the worker failed (exit "
               << ending.exitCode << ")\n";

    const bool rendered = ending.signal == 0 && ending.exitCode == 0;
    // Messages go to err in both modes, also from a worker that succeeded.
    err << errors;
    if (batch.json)
        result = fileResult (batch, job.item, rendered, job.worker->output(), errors);
    else
        out << job.worker->output();
    return rendered;
}

juce::var batchJson (const std::vector<juce::var>& results, size_t failed)
{
    auto* document = new juce::DynamicObject();
    document->setProperty ("files", juce::Array<juce::var> (results.data(), static_cast<int> (results.size())));
    document->setProperty ("rendered", static_cast<int> (results.size() - failed));
    document->setProperty ("failed", static_cast<int> (failed));
    return juce::var (document);
}

// Waits until a pipe of a running worker has something to read, and reads it.
void readWorkers (std::vector<Job>& running)
{
    std::vector<pollfd> fds;
    std::vector<host::WorkerProcess*> owners;
    // fds and owners grow in step, so a worker with both pipes open appears twice. Negative
    // descriptors are left out.
    for (auto& job : running)
        for (const int fd : { job.worker->outputPipe(), job.worker->errorPipe() })
            if (fd >= 0)
            {
                fds.push_back ({ fd, POLLIN, 0 });
                owners.push_back (job.worker.get());
            }
    // The 200 ms limit returns control to the main loop when the workers are silent. On a timeout
    // or an error there is nothing to read.
    if (::poll (fds.data(), fds.size(), 200) <= 0)
        return;
    // Any event counts, not just POLLIN: a pipe closed with no data left may report only a
    // hang-up, and skipping it would leave its end unnoticed.
    for (size_t i = 0; i < fds.size(); ++i)
        if (fds[i].revents != 0)
            owners[i]->readFrom (fds[i].fd);
}
} // namespace

void requireDistinctBatchOutputs (const Options& batch)
{
    const auto outputs = outputsOf (batch);
    for (size_t i = 0; i < outputs.size(); ++i)
    {
        // Starting at i + 1 compares each pair once. This also catches two outputs of the same
        // input, such as its audio and its picture.
        for (size_t j = i + 1; j < outputs.size(); ++j)
            if (host::sameFile (outputs[i].file, outputs[j].file))
                failUsage (displayPath (batch.batch[outputs[i].item]) + " and " +
                           displayPath (batch.batch[outputs[j].item]) + " would both write " +
                           displayPath (outputs[i].file));
        // Each output is compared with all inputs, because one worker could overwrite a file that
        // another has yet to read.
        for (const auto& input : batch.batch)
            if (host::sameFile (outputs[i].file, input))
                failUsage (displayPath (outputs[i].file) + ", the output of " +
                           displayPath (batch.batch[outputs[i].item]) + ", is the INPUT " + displayPath (input) +
                           ": it would be overwritten");
        if (isSet (batch.stateIn) && host::sameFile (outputs[i].file, batch.stateIn))
            failUsage (displayPath (outputs[i].file) + " is the --state-in file: it would be overwritten");
    }
}

int runBatch (const Options& batch, const juce::StringArray& args, std::ostream& out, std::ostream& err,
              bool interactive)
{
    // The link leads to the running executable, so the workers are the same program however it was
    // called.
    const auto self = juce::File ("/proc/self/exe").getLinkedTarget();
    const auto files = batch.batch.size();
    std::deque<size_t> waiting;
    for (size_t i = 0; i < files; ++i)
        waiting.push_back (i);

    ProgressBar bar (err, interactive && ! batch.quiet);
    std::vector<Job> running;
    std::vector<juce::var> results (files);
    size_t done = 0, failed = 0;
    while (! waiting.empty() || ! running.empty())
    {
        while (! waiting.empty() && running.size() < static_cast<size_t> (batch.jobs))
        {
            // The index counts from 0: the third input runs with "--batch-item 2" ahead of the
            // original arguments.
            juce::StringArray workerArgs { "--batch-item", juce::String (waiting.front()) };
            workerArgs.addArray (args);
            juce::String error;
            auto worker = host::WorkerProcess::start (self, workerArgs, error);
            if (worker == nullptr)
                fail (error);
            running.push_back ({ waiting.front(), std::move (worker) });
            waiting.pop_front();
        }

        readWorkers (running);
        for (auto job = running.begin(); job != running.end();)
        {
            // A job counts as finished when its pipes are closed, not when the process exits, so
            // its output is complete before reportEnding waits for it.
            if (! job->worker->pipesClosed())
            {
                ++job;
                continue;
            }
            bar.clear();
            // Jobs end in any order, but each result goes to its input's place, which keeps the
            // JSON list in input order.
            if (! reportEnding (batch, *job, out, err, results[job->item]))
                ++failed;
            out.flush();
            err.flush();
            ++done;
            job = running.erase (job);
        }
        // files cannot be 0 here: an empty batch never enters the loop and returns 0 below.
        bar.update ("rendering", static_cast<double> (done) / static_cast<double> (files));
    }
    bar.clear();
    if (batch.json)
        out << jsonDocument (batchJson (results, failed));

    if (failed == 0)
        return 0;
    if (failed == files)
        err << "zarva-render: "
            << (files == 1 ? juce::String ("the one file failed") : "all " + juce::String (files) + " files failed")
            << "\n";
    else
        err << "zarva-render: " << failed << " of " << files << " files failed; the others are written\n";
    return exitFailure;
}
} // namespace zarva::render
