#pragma once

class StateStore;

// What a pass asks of the agent that runs it.
class PassControl
{
public:
    // A stop was asked for and the agent still runs: the pass stops at its
    // next check point.
    virtual bool stopPending() const = 0;
    // Stops the agent now, between two files or messages.
    virtual void stopNow() = 0;
    // Opens the profile's section of the log, the first time the profile has
    // something to log.
    virtual void enterProfileLogSection() = 0;
    // The agent's memory across crashes (what was sent, written, set aside);
    // open while the agent runs.
    virtual StateStore* stateStore() = 0;

protected:
    ~PassControl() = default;
};
