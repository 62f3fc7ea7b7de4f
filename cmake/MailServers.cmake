# The private test mail servers (scripts/mailservers: Postfix and Dovecot on
# 127.0.0.1, free ports) as a ctest fixture. ctest starts them once before the
# first test that needs them and stops them after the last one, also when a
# test failed, and also under `ctest -R <one test>`.
#
# A test that needs them:
#     pw_add_test(tst_something ...)
#     pw_requires_mail_servers(tst_something)
# It then finds the run folder in POSTWICK_TEST_MAILSERVERS and the ports, the
# CA file and the users in its servers.env. Call it after anything that sets
# the test's ENVIRONMENT (set_tests_properties replaces that list), in the
# folder that added the test.

# Under /tmp rather than in the build tree: the servers store mail as the
# "mail" user, who must be able to reach the folder, and a checkout may well
# lie where only its owner can (/root). One folder per build tree.
string(MD5 _pw_build_hash "${PROJECT_BINARY_DIR}")
string(SUBSTRING "${_pw_build_hash}" 0 12 _pw_build_hash)
set(_pw_mail_servers_dir "/tmp/pw-mailservers-${_pw_build_hash}")
set(_pw_mail_servers_script "${PROJECT_SOURCE_DIR}/scripts/mailservers")
set_property(GLOBAL PROPERTY PW_MAIL_SERVERS_DIR "${_pw_mail_servers_dir}")

add_test(NAME mailservers_start
         COMMAND "${_pw_mail_servers_script}" start "${_pw_mail_servers_dir}")
add_test(NAME mailservers_stop
         COMMAND "${_pw_mail_servers_script}" stop "${_pw_mail_servers_dir}")
set_tests_properties(mailservers_start PROPERTIES FIXTURES_SETUP MailServers TIMEOUT 60)
set_tests_properties(mailservers_stop PROPERTIES FIXTURES_CLEANUP MailServers TIMEOUT 60)

function(pw_requires_mail_servers name)
    get_property(dir GLOBAL PROPERTY PW_MAIL_SERVERS_DIR)
    set_property(TEST ${name} APPEND PROPERTY FIXTURES_REQUIRED MailServers)
    # The tests share the servers' few mailboxes: one at a time.
    set_property(TEST ${name} APPEND PROPERTY RESOURCE_LOCK MailServerMailboxes)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "POSTWICK_TEST_MAILSERVERS=${dir}")
endfunction()

# The servers themselves, driven with the curl command line.
add_test(NAME mailservers_smoke COMMAND "${PROJECT_SOURCE_DIR}/scripts/mailservers-smoke")
set_tests_properties(mailservers_smoke PROPERTIES TIMEOUT 60)
pw_requires_mail_servers(mailservers_smoke)
