/*
 * Runs the full firmware upgrade, or with check_only only the steps before its first write.
 * run_full_upgrade fixes the order: expected project, package path (bringing up the card when
 * needed), origin, verification, plan, check, then either the check-only reports or apply_plan. It
 * stops with 1 at the first step that fails. fw_full_upgrade picks this path directly, or
 * check_as_json, which captures what the run prints and emits one JSON verdict.
 * read_camera_project supplies the default expected project.
 */
#include "full_upgrade.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "carry_over.h"
#include "fw_mount.h"
#include "fw_recovery.h"
#include "fw_verify.h"
#include "json_writer.h"
#include "output_capture.h"
#include "package_origin.h"
#include "partition_mounts.h"
#include "unique_file.h"

namespace {

// A bare name without a slash is taken to be a package on the card.
bool on_the_card(const char* name)
{
    return strchr(name, '/') == nullptr;
}

// The package's path; a bare name lies on the card, which is brought up as the recovery does
// when it is not mounted yet. False, reported, when there is no package to read.
bool find_package(const char* name, char (&path)[fw_path_size])
{
    if (!fw_package_path(name, path)) {
        fprintf(stderr, "fwupgrade: %s: the package name is too long\n", name);
        return false;
    }
    // The card is brought up only for bare names, and whenever is_mounted gives anything other
    // than 1.
    if (on_the_card(name) && is_mounted("exfat", fw_card_directory) != 1) {
        printf("fwupgrade: bringing up the card for %s\n", name);
        if (!fw_bring_up_card()) {
            fprintf(stderr, "fwupgrade: the card cannot be brought up: nothing was written\n");
            return false;
        }
    }
    // The checks run in order: the path exists, is a regular file, and is readable; each refusal
    // says nothing was written.
    struct stat st;
    if (stat(path, &st) != 0) {
        fprintf(stderr, "fwupgrade: %s: not found (%s): nothing was written\n", path, strerror(errno));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        fprintf(stderr, "fwupgrade: %s: not a package file: nothing was written\n", path);
        return false;
    }
    if (access(path, R_OK) != 0) {
        fprintf(stderr, "fwupgrade: %s: cannot be read (%s): nothing was written\n", path, strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

bool read_camera_project(char (&project)[project_size])
{
    const UniqueFile file(fopen(camera_project_path, "re"));
    // Only the first line is read, at most project_size - 1 characters.
    if (!file || fgets(project, sizeof project, file.get()) == nullptr)
        return false;
    // The line ends at CR or LF, and trailing spaces are dropped; "proj  \r\n" becomes "proj". A
    // blank line gives false.
    size_t length = strcspn(project, "\r\n");
    while (length > 0 && project[length - 1] == ' ')
        --length;
    project[length] = '\0';
    return length > 0;
}

namespace {

// The project the package must be built for, or null for any; false when there is no answer.
bool expected_project(const full_upgrade_request& request, char (&project)[project_size], const char*& expected)
{
    // The sources are tried in order of precedence: an explicit project, then any project
    // (expected stays null), then the installed project, else refusal.
    expected = nullptr;
    if (request.expected_project != nullptr) {
        expected = request.expected_project;
        return true;
    }
    if (request.any_project) {
        printf("fwupgrade: a package of any project is accepted (--any-project)\n");
        return true;
    }
    if (read_camera_project(project)) {
        expected = project;
        return true;
    }
    fprintf(stderr,
        "fwupgrade: no project to check the package against: give --project P, install the camera's project in "
        "%s, or accept any project with --any-project; nothing was written\n",
        camera_project_path);
    return false;
}

// On a NAND camera, what the upgrade would do with a carry folder beside the package.
bool check_carry_folder(const upgrade_plan& plan)
{
    // Only NAND upgrades use a carry folder, so eMMC always passes.
    if (plan.kind != storage_kind::nand)
        return true;
    carry_over carry = carry_over_of(plan);
    return carry_over_assess(carry);
}

// The upgrade, or with check_only everything before its first write; `planned` tells whether
// `plan` was made.
int run_full_upgrade(const full_upgrade_request& request, upgrade_plan& plan, bool& planned)
{
    char project[project_size] = {};
    const char* expected = nullptr;
    // The project is settled before the package is looked for, so a missing answer refuses before
    // the card is touched.
    if (!expected_project(request, project, expected) || !find_package(request.package, plan.package.path))
        return 1;
    package_origin origin;
    if (!read_package_origin(plan.package.path, origin))
        return 1;
    printf("fwupgrade: verifying %s\n", plan.package.path);
    const int verified = verify_package_and_origin(plan.package.path, expected, origin);
    if (verified != 0) {
        fprintf(stderr, "fwupgrade: %s does not verify: nothing was written\n", plan.package.path);
        return 1;
    }
    if (!make_plan(plan))
        return 1;
    // Set only after make_plan succeeds, so check_as_json prints partitions only from a real plan.
    planned = true;
    print_plan(plan, request.format);
    if (!check_plan(plan, request.format))
        return 1;
    // With check_only, the run stops before apply_plan; the carry folder result decides the
    // status.
    if (request.check_only) {
        report_partitions_to_unmount(plan);
        return check_carry_folder(plan) ? 0 : 1;
    }
    return apply_plan(plan) ? 0 : 1;
}

const char* step_name(plan_step step)
{
    switch (step) {
    case plan_step::write:
        return "write";
    case plan_step::write_or_keep:
        return "write_or_keep";
    case plan_step::keep:
        return "keep";
    case plan_step::format:
        break;
    }
    // Reached for format, after the switch, so every path returns a name.
    return "format";
}

// --check --json: the check with its text kept back, then one object: the verdict, the reasons
// (what the check said on standard error, and its own lines about the carry folder) and the plan.
int check_as_json(const full_upgrade_request& request)
{
    upgrade_plan plan{};
    bool planned = false;
    // Both streams are captured for the whole run, so nothing the check prints reaches the
    // terminal directly.
    output_capture out(1);
    output_capture err(2);
    const int status = run_full_upgrade(request, plan, planned);
    const std::vector<std::string> said = out.lines(false);
    const std::vector<std::string> problems = err.lines(false);
    JsonWriter json(stdout);
    json.begin_object();
    // The resolved path when find_package got that far, else the name as given.
    json.text("package", plan.package.path[0] != '\0' ? plan.package.path : request.package);
    json.text("verdict", status == 0 ? "apply" : "refuse");
    json.begin_list("reasons");
    // Reasons are listed only on refusal: standard error lines first, then standard output lines
    // that begin with the 17-character "fwupgrade: check:" prefix.
    for (const std::string& line : problems)
        if (status != 0)
            json.text(nullptr, line);
    for (const std::string& line : said)
        if (status != 0 && line.compare(0, 17, "fwupgrade: check:") == 0)
            json.text(nullptr, line);
    json.end_list();
    if (planned) {
        json.text("storage", plan.kind == storage_kind::nand ? "nand" : "emmc");
        json.begin_list("partitions");
        for (int i = 0; i < plan.count; ++i) {
            const planned_partition& entry = plan.partitions[i];
            json.begin_object();
            json.text("name", entry.part->name);
            json.text("device", entry.part->dev);
            json.text("step", step_name(entry.step));
            // Partitions without an image get null image and size.
            if (entry.image_number >= 0) {
                json.number("image", unsigned(entry.image_number));
                json.number("size", entry.image.size);
            } else {
                json.null("image");
                json.null("size");
            }
            json.end_object();
        }
        json.end_list();
    } else {
        json.null("partitions");
    }
    json.end_object();
    json.finish();
    return status;
}

}  // namespace

int fw_full_upgrade(const full_upgrade_request& request)
{
    // --json takes effect here only together with --check; a real upgrade always prints text.
    if (request.check_only && request.json)
        return check_as_json(request);
    upgrade_plan plan{};
    bool planned = false;
    return run_full_upgrade(request, plan, planned);
}
