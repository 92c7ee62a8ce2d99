// POSIX hosts: whose a group is. A directory of one's own that its group may write is
// one's own alone only where that group is private; the walk asks here.
#include <grp.h>
#include <pwd.h>

#include <cstdio>
#include <cstring>

#include "posix.h"

// Whether group is the private group of user me, as the user and group files say
// (/etc/passwd, /etc/group; read as files, for a static program loads no module of a
// directory service): it is mine (my own group, or one that lists me), it lists no one
// else, and no other user has it as their own group. What cannot be read or found counts
// as shared: so do the groups of a directory service, which are not in the files. Read
// once, and only where a directory of mine that its group may write is met.
Bool PrivateGroup(gid_t group, uid_t me)
{
    static Bool known = False, privateGroup = False;
    static gid_t knownGroup;
    static char myName[NameMax + 1];
    if (known && knownGroup == group)
        return privateGroup;
    Bool meFound = False, shared = False, mine = False, groupFound = False;
    std::FILE *users = std::fopen("/etc/passwd", "re");
    if (users != nullptr) {
        while (const struct passwd *user = fgetpwent(users)) {
            std::size_t nameLen = std::strlen(user->pw_name);
            if (user->pw_uid == me && !meFound && nameLen < sizeof myName) {
                meFound = True;
                std::memcpy(myName, user->pw_name, nameLen + 1);
                mine = user->pw_gid == group ? True : False;
            } else if (user->pw_gid == group && user->pw_uid != me) {
                shared = True;
            }
        }
        if (std::ferror(users))
            shared = True;
        (void)std::fclose(users);
    }
    std::FILE *groups = meFound && !shared ? std::fopen("/etc/group", "re") : nullptr;
    if (groups != nullptr) {
        while (const struct group *entry = fgetgrent(groups)) {
            if (entry->gr_gid != group)
                continue;
            groupFound = True;
            for (char *const *member = entry->gr_mem; *member != nullptr; member++) {
                if (std::strcmp(*member, myName) == 0)
                    mine = True;
                else
                    shared = True;
            }
        }
        if (std::ferror(groups))
            shared = True;
        (void)std::fclose(groups);
    }
    known = True;
    knownGroup = group;
    privateGroup = (meFound && groupFound && mine && !shared) ? True : False;
    return privateGroup;
}
