// A database flow against one database kind: the card database, the simulated line behind a
// converter, and the page that runs the flow, with what it logs and shows.
#pragma once

#include "card_db.h"
#include "database_presenter.h"
#include "db_test_support.h"
#include "sim_converter.h"

namespace dbflows {

class DbFlowTest : public ::testing::TestWithParam<Kind> {
  protected:
    DbFlowTest() : db_(GetParam()), page_(sim_, log_, messages_, session_) {}

    ScratchErrorLog errors_;
    CardDb db_;
    SimConverter sim_;
    KeptLog log_;
    KeptMessages messages_;
    LinkSession session_;
    CDatabasePresenter page_;
};

}  // namespace dbflows
