// SPDX-License-Identifier: Apache-2.0
/*
 * RAII helpers for clean-up paths: a scope guard and an owning pointer that
 * frees through the object's own free function.
 */
#ifndef KVD_INTERNAL_SCOPE_H
#define KVD_INTERNAL_SCOPE_H

#include <utility>

namespace kvd {

template <class F>
class [[nodiscard]] scope_exit {
public:
    explicit scope_exit(F f) : f_(std::move(f)) {}
    scope_exit(const scope_exit &) = delete;
    scope_exit &operator=(const scope_exit &) = delete;
    ~scope_exit()
    {
        if (active_)
            f_();
    }
    void release() { active_ = false; }

private:
    F f_;
    bool active_ = true;
};

/* unique_ptr<T, T_free>: owns a T and frees it with the given function. */
template <class T, auto FreeFn>
class unique_ptr {
public:
    unique_ptr() = default;
    explicit unique_ptr(T *p) : p_(p) {}
    unique_ptr(const unique_ptr &) = delete;
    unique_ptr &operator=(const unique_ptr &) = delete;
    unique_ptr(unique_ptr &&o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    unique_ptr &operator=(unique_ptr &&o) noexcept
    {
        if (this != &o) {
            reset(o.p_);
            o.p_ = nullptr;
        }
        return *this;
    }
    ~unique_ptr() { reset(); }
    T *get() const { return p_; }
    T *release()
    {
        T *p = p_;
        p_ = nullptr;
        return p;
    }
    void reset(T *p = nullptr)
    {
        if (p_ != nullptr)
            FreeFn(p_);
        p_ = p;
    }
    explicit operator bool() const { return p_ != nullptr; }
    T *operator->() const { return p_; }

private:
    T *p_ = nullptr;
};

} // namespace kvd

#endif
