// SPDX-License-Identifier: GPL-3.0-or-later
// What the server keeps about its users beside their accounts: the details they set about
// themselves, whom each has authorized to see their presence, and their last visible and
// invisible lists. Tables in the store's file,
// on the store's connection; plain SQL with every value bound.
#pragma once

#include "Store.h"

#include "Icq5Directory.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace icq5d {

// The statements that create the tables, run with the store's schema.
const std::vector<SchemaStep>& DirectorySchema();

struct UserDetails
{
    icq5::BasicInfo basic;
    icq5::MoreInfo more;
    std::string about;
    icq5::Permissions permissions;
};

// Each non-empty field must match: names from their start, the e-mail whole, all without
// regard to case. Hidden e-mail addresses are never matched.
using SearchQuery = icq5::NameSearch;
inline bool IsEmpty(const SearchQuery& q)
{
    return q.nick.empty() && q.first.empty() && q.last.empty() && q.email.empty();
}

struct SearchRow
{
    std::uint32_t uin = 0;
    std::string nick, first, last, email;
    bool hideEmail = false;
    bool authRequired = false;
};

struct PrivacyLists
{
    std::set<std::uint32_t> visible;
    std::set<std::uint32_t> invisible;
};

struct SearchResult
{
    std::vector<SearchRow> rows; // at most the limit, by UIN
    std::uint32_t notSent = 0;   // further matches
};

class Directory
{
public:
    explicit Directory(Store& store) : store_(store) {}

    // nullopt on a database error; an empty optional inside for a UIN without an account. An
    // account that never set anything has default details.
    std::optional<std::optional<UserDetails>> details(std::uint32_t uin, QString* error);
    bool setBasic(std::uint32_t uin, const icq5::BasicInfo& basic, QString* error);
    bool setMore(std::uint32_t uin, const icq5::MoreInfo& more, QString* error);
    bool setNotes(std::uint32_t uin, const std::string& about, QString* error);
    bool setPermissions(std::uint32_t uin, const icq5::Permissions& p, QString* error);

    std::optional<SearchResult> search(const SearchQuery& query, int limit, QString* error);
    // The row of one UIN, for a search by UIN: only an account's.
    std::optional<std::optional<SearchRow>> byUin(std::uint32_t uin, QString* error);

    // `owner` lets `watcher` see their presence, or takes that back.
    bool authorize(std::uint32_t owner, std::uint32_t watcher, bool allowed, QString* error);
    std::optional<std::set<std::uint32_t>> authorizedBy(std::uint32_t owner, QString* error);

    // Replaces the owner's visible (or invisible) list.
    bool setPrivacyList(std::uint32_t owner, bool visible, const std::set<std::uint32_t>& uins,
                        QString* error);
    std::optional<PrivacyLists> privacyLists(std::uint32_t owner, QString* error);

    // One above the highest account (`first` when there is none, never `skip`); nullopt on an
    // error or when none is left.
    std::optional<std::uint32_t> nextFreeUin(std::uint32_t first, std::uint32_t skip,
                                             QString* error);
    // Removes what the tables hold about an account.
    bool forget(std::uint32_t uin, QString* error);

private:
    bool ensureRow(std::uint32_t uin, QString* error);
    bool update(std::uint32_t uin, const QString& assignments, const QVariantList& values,
                QString* error);

    Store& store_;
};

} // namespace icq5d
