/*
 * Exercises TTreeView inside a form: building a node tree, selecting from code without raising
 * OnClick, and deleting or clearing nodes.
 */
#include <gtest/gtest.h>

#include "vcl/buttons.h"
#include "vcl/comctrls.h"
#include "vcl/forms.h"

using namespace vcl;

TEST(TreeView, NodesChildrenSelectionAndClick) {
    auto* form = Create<TForm>(nullptr);
    auto* tree = new TTreeView(form);
    tree->SetName("TreeView1");
    tree->SetParent(form);
    EXPECT_TRUE(tree->InheritsFrom("TWinControl"));
    EXPECT_TRUE(tree->Publishes("Hint"));
    // A null parent makes a top-level node. Items()->Count counts nodes at every level, 3 here,
    // while a node's Count counts only its direct children, 2 here.
    TTreeNode* root = tree->Items()->AddChild(nullptr, "root");
    root->SetImageIndex(1);
    TTreeNode* a = tree->Items()->AddChild(root, "1");
    tree->Items()->AddChild(root, "2")->SetImageIndex(3);
    EXPECT_EQ(tree->Items()->Count(), 3);
    EXPECT_EQ(root->Count(), 2);
    EXPECT_EQ(root->Item(1)->Text(), "2");
    EXPECT_EQ(root->Item(1)->ImageIndex(), 3);
    EXPECT_EQ(a->Parent(), root);

    int clicks = 0;
    TTreeNode* seen = nullptr;
    tree->OnClick = [&](TObject*) {
        ++clicks;
        seen = tree->Selected();
    };
    // Selecting from code fires no OnClick, and a later Click sees the selection already in place.
    tree->SetSelected(a);  // selecting in code raises nothing
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(tree->Selected(), a);
    tree->Click();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(seen, a);

    // Deleting the selected node removes it from its parent and leaves Selected no longer pointing
    // at it.
    a->Delete();
    EXPECT_EQ(root->Count(), 1);
    EXPECT_NE(tree->Selected(), a);
    tree->Items()->Clear();
    EXPECT_EQ(tree->Items()->Count(), 0);
    EXPECT_EQ(tree->Items()->GetFirstNode(), nullptr);
    form->Free();
}
