#pragma once

// Tests of unwritable files and folders mean nothing to root, which may write
// anywhere. For its lifetime this lowers the calling thread's effective
// capabilities that bypass file permissions (they stay permitted and come back
// at the end), so that permission bits hold for the test as they would for a
// user. Does nothing for other users, who never had those capabilities.
class WithoutFileOverride
{
public:
    WithoutFileOverride();
    ~WithoutFileOverride();
    WithoutFileOverride(const WithoutFileOverride&) = delete;
    WithoutFileOverride& operator=(const WithoutFileOverride&) = delete;

    // False when the capabilities could not be lowered (the test cannot
    // show what it means to).
    bool isActive() const { return m_active; }

private:
    bool m_active = false;
    bool m_lowered = false;
    unsigned m_savedEffective = 0;
};
